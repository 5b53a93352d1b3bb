// Whole runs of the built program in temporary installations, judged on its output, its exit
// status and the bytes of the files it leaves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/installation.h"
#include "support/run_program.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::exists;
using testing::Installation;
using testing::names_in;
using testing::path_record;
using testing::ProgramResult;
using testing::read_file;
using testing::write_file;

// The text ends with the first prompt and has no line break after it. Expected outputs append the
// reply and a line break, because the program writes the reply it has read to its own output, as
// in "number? 300".
constexpr const char* kBanner =
    "Renumbra Version 2.0\n====================\n\n\n"
    "What is the current Skyweave node number? ";

// Gives the error line as it stands on standard output. The doubled blanks and the blank before
// the line break belong to it: error_line(5, 760) gives "Error  5  at Address  760 " and a line
// break. Standard error words the same failure differently, so tests check that stream with
// separate texts.
Bytes error_line(int number, int address) {
  return "Error  " + std::to_string(number) + "  at Address  " + std::to_string(address) + " \n";
}

// The first argument of data_record decides whether the second number may change. With 1 or 70000
// a 300 there becomes 400; with 0 or -1 it stays. The first number does not depend on it: (0, 300,
// 300) comes back as (0, 400, 300). The value 70000 needs more than 16 bits, unlike the node
// numbers, which end at 32767.
TEST(Run, RenumbersEveryDataFileByTheGateRule) {
  Installation bbs;
  // Records as stored, and as they must come back for 300 -> 400.
  Bytes users = data_record(1, 300, 300) + data_record(1, 300, 512) + data_record(0, 300, 300) +
                data_record(-1, 512, 300) + data_record(70000, 12, 300);
  Bytes users_after = data_record(1, 400, 400) + data_record(1, 400, 512) +
                      data_record(0, 400, 300) + data_record(-1, 512, 300) +
                      data_record(70000, 12, 400);
  bbs.put_data("USERS.DAT", users);
  // Neither number is 300, so the bytes must come back the same, yet the name still has to appear
  // in the listing.
  bbs.put_data("AREAS.DAT", data_record(2, 7, 8, 'k'));
  // Holds a record that would change in a .DAT file. Its extension alone keeps it out of both the
  // listing and the renumbering.
  bbs.put_data("NOTES.TXT", data_record(1, 300, 300));
  ProgramResult result = bbs.run("300\n400\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Names are listed alphabetically, although USERS.DAT was stored first. They lose their
  // extension and are filled with blanks to eight columns, so AREAS is followed by three.
  EXPECT_EQ(result.out,
            std::string(kBanner) +
                "300\nWhat is the future Skyweave node number? 400\nAREAS   \nUSERS   \n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(bbs.data_file("USERS.DAT"), users_after);
  EXPECT_EQ(bbs.data_file("AREAS.DAT"), data_record(2, 7, 8, 'k'));
  EXPECT_EQ(bbs.data_file("NOTES.TXT"), data_record(1, 300, 300));
  // Nothing temporary is left behind.
  EXPECT_EQ(names_in(bbs.data()),
            (std::vector<std::string>{"AREAS.DAT", "NOTES.TXT", "USERS.DAT"}));
  // A current.tmp left in the main directory would show up here.
  EXPECT_EQ(names_in(bbs.main()),
            (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}));
}

TEST(Run, NodeNumbersOfEveryKindAndOddFileLengths) {
  // The replies cover the lowest number accepted, -32768, and other ways to write one: &H12C is
  // 256 + 32 + 12 = 300, and 4E2 is 4 times 100. The cut records show that a last chunk of 44
  // bytes is enough for both numbers to be replaced, and that a file keeps its length instead of
  // being filled up to a whole record.
  static const struct {
    const char* name;
    const char* replies;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"negative numbers", "-1\n-32768\n", data_record(1, -1, -1), data_record(1, -32768, -32768)},
      {"equal numbers", "300\n300\n", data_record(1, 300, 300), data_record(1, 300, 300)},
      {"numbers read from other forms", "&H12C\n4E2\n", data_record(3, 300, 300),
       data_record(3, 400, 400)},
      {"empty file", "300\n400\n", "", ""},
      {"last chunk of 44 bytes", "300\n400\n",
       data_record(1, 300, 300) + data_record(1, 300, 300).substr(0, 44),
       data_record(1, 400, 400) + data_record(1, 400, 400).substr(0, 44)},
      {"last chunk of 180 bytes", "300\n400\n", data_record(1, 300, 1).substr(0, 180),
       data_record(1, 400, 1).substr(0, 180)},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("ONE.DAT", c.before);
    ProgramResult result = bbs.run(c.replies);
    EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(bbs.data_file("ONE.DAT"), c.after) << c.name;
  }
}

// Files are finished one after the other, so an error in the middle leaves a mixed directory:
// A.DAT is already renumbered, B.DAT is as it was and C.DAT has not been reached. The tails stop
// at 43 because 44 bytes already make a usable chunk.
TEST(Run, AShortLastChunkStopsTheRunWithThatFileIntact) {
  for (std::size_t tail : {1u, 41u, 42u, 43u}) {
    Installation bbs;
    // The whole record in front would become 400, so finding B.DAT unchanged afterwards shows that
    // work done before the error did not reach the file itself.
    Bytes broken = data_record(1, 300, 300) + Bytes(tail, 'z');
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", broken);
    bbs.put_data("C.DAT", data_record(1, 300, 300));
    ProgramResult result = bbs.run("300\n400\n");
    EXPECT_EQ(result.exit_status, 1) << tail;
    // The address tells how far the short chunk got. Tails of 1 and 41 bytes fail at 760; with 42
    // or 43 bytes that step succeeds and the next one fails at 780.
    int address = tail < 42 ? 760 : 780;
    // The name is printed before the file is worked on, so the error line directly follows the
    // name of the file that caused it.
    EXPECT_NE(result.out.find("B       \n" + error_line(5, address)), Bytes::npos)
        << tail << ": " << result.out;
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400)) << tail;
    EXPECT_EQ(bbs.data_file("B.DAT"), broken) << tail;
    EXPECT_EQ(bbs.data_file("C.DAT"), data_record(1, 300, 300)) << tail;
    // The companion that could not be written whole is gone; the listing stays.
    EXPECT_FALSE(exists(bbs.data() + "/B.NEW")) << tail;
    EXPECT_TRUE(exists(bbs.data() + "/renumbra.tmp")) << tail;
    EXPECT_NE(result.err.find("error 5 at address"), Bytes::npos) << result.err;
  }
}

// Status 2 stands for a run refused before it starts on the data, while the numbered errors end
// with status 1. Both questions are still asked and answered before the directory is checked,
// which is why the expected output holds both replies.
TEST(Run, ARefusedStartChangesNothing) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  std::string elsewhere = bbs.make_outside_directory();
  ProgramResult result = bbs.run("300\n400\n", elsewhere);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, std::string(kBanner) +
                            "300\nWhat is the future Skyweave node number? 400\n"
                            "*** This program must be run from your main ZOLV directory ***\n");
  // The refused run may not leave a working file in the directory it was started from either.
  EXPECT_TRUE(names_in(elsewhere).empty());
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300));
  // A directory named like the marker file is no marker file.
  std::remove((bbs.main() + "/database.cfg").c_str());
  // The real marker is removed first, so the directory is the only entry of that name. The lookup
  // ignores letter case, so a check by name alone would accept it.
  testing::make_directory(bbs.main() + "/DATABASE.CFG");
  EXPECT_EQ(bbs.run("300\n400\n").exit_status, 2);
}

TEST(Run, TheMarkerFileIsFoundWhateverItsLetterCase) {
  Installation bbs;
  // The mixed spelling equals neither the lower-case nor the upper-case form, so trying just those
  // two names would not find it.
  std::rename((bbs.main() + "/database.cfg").c_str(), (bbs.main() + "/DataBase.CFG").c_str());
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  EXPECT_EQ(bbs.run("300\n400\n").exit_status, 0);
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
}

// The accepted range is -32768 to 32767. The replies lie one step outside either end, half a step
// above the top, and far beyond it; 32767.5 has to be refused, not cut down to 32767.
TEST(Run, AnOutOfRangeReplyEndsTheRunBeforeTheSecondPrompt) {
  for (const char* reply : {"32768", "-32769", "32767.5", "1E306"}) {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    ProgramResult result = bbs.run(std::string(reply) + "\n400\n");
    EXPECT_EQ(result.exit_status, 1) << reply;
    // The whole output is compared, so a second prompt before or after the error line would fail
    // the test. The reply 400 stays unread.
    EXPECT_EQ(result.out, kBanner + std::string(reply) + "\n" + error_line(6, 120)) << reply;
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300)) << reply;
  }
  // A bad second reply gives the same error and address as a bad first one, so the address does
  // not tell which question was answered wrongly.
  Installation bbs;
  ProgramResult second = bbs.run("300\n99999\n");
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_NE(second.out.find("number? 99999\n" + error_line(6, 120)), Bytes::npos);
}

TEST(Run, TheDataDirectoryIsFoundWhereverThePathRecordPutsIt) {
  // The fields are DOS paths that must lead to one of two real directories. A path without a drive
  // or without a leading backslash is completed from the main directory, letter case does not
  // matter, and the last case comes down to C:\BBS\DATA once its dots and surplus backslashes are
  // resolved.
  static const struct {
    const char* name;
    Bytes field;
    bool on_drive_d;  // the data directory is D:\DATA rather than C:\BBS\DATA
  } cases[] = {
      {"same drive", "C:\\BBS\\DATA", false},
      {"other drive", "D:\\DATA", true},
      {"other drive, trailing backslash", "D:\\DATA\\", true},
      {"relative to the main directory", "DATA", false},
      {"no drive, from the root", "\\BBS\\DATA", false},
      {"lower case", "c:\\bbs\\data", false},
      {"forty path bytes ending in a backslash",
       "C:\\BBS\\..\\BBS\\.\\.\\.\\.\\.\\.\\.\\DATA\\\\\\\\\\\\\\", false},
  };
  for (const auto& c : cases) {
    // Forty bytes is the longest path the field takes, so a longer case added here would test
    // something else.
    ASSERT_LE(c.field.size(), 40u) << c.name;
    Installation bbs(c.field);
    testing::TempDir d_drive;
    // Made for the cases on drive C as well, so both candidate directories exist in each round.
    // Only the expected one gets USERS.DAT; a run that picks the other leaves the 300 in place and
    // fails the comparison below.
    testing::make_directory(d_drive / "DATA");
    std::string data = c.on_drive_d ? d_drive / "DATA" : bbs.data();
    write_file(data + "/USERS.DAT", data_record(1, 300, 300));
    testing::ProgramRun run;
    run.input = "300\n400\n";
    run.environment["RENUMBRA_DRIVE_D"] = d_drive.path();
    ProgramResult result = bbs.run_with(run);
    EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.out << result.err;
    EXPECT_EQ(read_file(data + "/USERS.DAT"), data_record(1, 400, 400)) << c.name;
    EXPECT_FALSE(exists(bbs.main() + "/current.tmp")) << c.name;
  }
}

TEST(Run, PathRecordFailuresEndTheRunWithNothingChanged) {
  // A record that is there but leads to no directory gives error 76 at 410, whether its path, its
  // length or its drive is at fault. Only a record that does not exist gives error 53 at 500. The
  // record of 280 bytes names the right directory and is refused all the same.
  static const struct {
    const char* name;
    Bytes record;  // syspaths.cfg; "-" for none
    int error;
    int address;
  } cases[] = {
      {"missing data directory", path_record("C:\\BBS\\NOWHERE"), 76, 410},
      {"record of 280 bytes", path_record("C:\\BBS\\DATA", 280), 76, 410},
      {"empty record", "", 76, 410},
      {"no path record", "-", 53, 500},
      {"field of blanks", path_record(Bytes(40, ' ')), 76, 410},
      {"field of control bytes", path_record(Bytes(40, '\x07')), 76, 410},
      {"unmapped drive", path_record("Q:\\DATA"), 76, 410},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    std::string paths = bbs.main() + "/syspaths.cfg";
    if (c.record == "-") {
      std::remove(paths.c_str());
    } else {
      write_file(paths, c.record);
    }
    ProgramResult result = bbs.run("300\n400\n");
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_NE(result.out.find(error_line(c.error, c.address)), Bytes::npos)
        << c.name << ": " << result.out;
    EXPECT_NE(result.err.find("error " + std::to_string(c.error)), Bytes::npos) << c.name;
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300)) << c.name;
    // No renumbra.tmp may appear: the run ends before it has a data directory to put the listing
    // in.
    EXPECT_EQ(names_in(bbs.data()), std::vector<std::string>{"USERS.DAT"}) << c.name;
    // Works in both directions: an existing record must survive the failed run, and an absent one
    // must still be absent, so opening it may not create it.
    EXPECT_EQ(exists(paths), c.record != "-") << c.name << ": the path record is never created";
  }
}

// The path record needs no write permission. A data file without a write bit is treated
// differently and ends the run with error 75, as safety_test.cc checks.
TEST(Run, APathRecordThatMayOnlyBeReadIsRead) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  chmod((bbs.main() + "/syspaths.cfg").c_str(), 0444);
  EXPECT_EQ(bbs.run("300\n400\n").exit_status, 0);
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
}

// The extension matches in any letter case, but names that do not fit eight characters are passed
// over without an error: "long name" has nine and "toolongname" eleven. Subdirectories are not
// entered, so INNER.DAT keeps its 300.
TEST(Run, NamesKeepTheirSpellingAndFilesTheirPermissions) {
  Installation bbs;
  bbs.put_data("users.dat", data_record(1, 300, 300));
  bbs.put_data("$&!.Dat", data_record(1, 300, 300));
  bbs.put_data("long name.dat", data_record(1, 300, 300));
  bbs.put_data("toolongname.dat", data_record(1, 300, 300));
  bbs.put_data("USERS.BAK", data_record(1, 300, 300));
  testing::make_directory(bbs.data() + "/deeper");
  write_file(bbs.data() + "/deeper/INNER.DAT", data_record(1, 300, 300));
  chmod((bbs.data() + "/users.dat").c_str(), 0640);
  ProgramResult result = bbs.run("300\n400\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(bbs.data_file("users.dat"), data_record(1, 400, 400));
  EXPECT_EQ(bbs.data_file("$&!.Dat"), data_record(1, 400, 400));
  for (const char* untouched :
       {"long name.dat", "toolongname.dat", "USERS.BAK", "deeper/INNER.DAT"}) {
    EXPECT_EQ(bbs.data_file(untouched), data_record(1, 300, 300)) << untouched;
  }
  struct stat st {};
  ASSERT_EQ(stat((bbs.data() + "/users.dat").c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The listing shows that a renumbered file comes back under its old spelling, users.dat and not
  // USERS.DAT.
  EXPECT_EQ(names_in(bbs.data()),
            (std::vector<std::string>{"$&!.Dat", "USERS.BAK", "deeper", "long name.dat",
                                      "toolongname.dat", "users.dat"}));
}

TEST(Run, AStaleCompanionOrCaptureFileLeavesNoTrace) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  // If bytes of the old companion were kept or taken over, they would turn up in USERS.DAT, which
  // is later compared as a whole.
  bbs.put_data("USERS.NEW", Bytes(1000, 'S'));
  // Beside a file in which nothing changes, too.
  bbs.put_data("OTHER.DAT", data_record(1, 5, 5));
  bbs.put_data("OTHER.NEW", Bytes(1000, 'S'));
  // The stale capture names a directory outside the installation. A run that believed it would not
  // reach DATA, so it has to be replaced or ignored, and be gone at the end.
  write_file(bbs.main() + "/current.tmp", "C:\\SOMEWHERE\\ELSE\r\n");
  ProgramResult result = bbs.run("300\n400\n");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
  EXPECT_EQ(bbs.data_file("OTHER.DAT"), data_record(1, 5, 5));
  EXPECT_EQ(names_in(bbs.data()), (std::vector<std::string>{"OTHER.DAT", "USERS.DAT"}));
  EXPECT_FALSE(exists(bbs.main() + "/current.tmp"));
}

// Both refusals come before the first file is rewritten, unlike a short last chunk, which is
// noticed only when its file is read. That is why A.DAT, listed ahead of SUB.DAT, still holds 300.
TEST(Run, DirectoriesTheRunCannotRewriteSafelyAreRefusedLoudly) {
  {
    Installation bbs;
    bbs.put_data("users.dat", data_record(1, 300, 300));
    // The second number is 301 to tell the two files apart, so a mix-up between them would be
    // seen. This needs a file system that distinguishes letter case; elsewhere the second file
    // would overwrite the first.
    bbs.put_data("USERS.DAT", data_record(1, 300, 301));
    ProgramResult result = bbs.run("300\n400\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.out.find(error_line(58, 610)), Bytes::npos) << result.out;
    EXPECT_NE(result.err.find("differ only in letter case"), Bytes::npos) << result.err;
    EXPECT_EQ(bbs.data_file("users.dat"), data_record(1, 300, 300));
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 301));
  }
  {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    testing::make_directory(bbs.data() + "/SUB.DAT");
    bbs.put_data("Z.DAT", data_record(1, 300, 300));
    ProgramResult result = bbs.run("300\n400\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.out.find(error_line(75, 675)), Bytes::npos) << result.out;
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300));
    EXPECT_EQ(bbs.data_file("Z.DAT"), data_record(1, 300, 300));
  }
}

TEST(Run, RepliesThatRunOutEndTheRunWithNothingLookedAt) {
  // A reply counts only once its line is complete. In the last input, 40 has no line break, so it
  // is not taken as node number 40 and the run ends with status 130.
  for (const char* input : {"", "300\n", "300\n40"}) {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    ProgramResult result = bbs.run(input);
    EXPECT_EQ(result.exit_status, 130) << input;
    EXPECT_NE(result.err.find("input ended"), Bytes::npos) << result.err;
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300));
    EXPECT_EQ(names_in(bbs.main()),
              (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}));
  }
}

// Requests for help or the version end with status 0; wrong arguments and unusable settings end
// with status 2. After "--" the text -n is an ordinary argument, and is refused because the
// program takes none. A drive setting must be an absolute path to an existing directory.
TEST(Run, OptionsAndSettingsAreCheckedBeforeTheBanner) {
  static const struct {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
    const char* out_has;
    const char* err_has;
  } cases[] = {
      {{"--help"}, {}, 0, "RENUMBRA_DRIVE_", ""},
      {{"-h"}, {}, 0, "-h, --help", ""},
      {{"--version"}, {}, 0, "renumbra 2.0\nCopyright (C) 2026 The Renumbra developers.\n", ""},
      {{"--version"}, {}, 0, "License MIT: <https://opensource.org/licenses/MIT>.", ""},
      {{"--bogus"}, {}, 2, "", "renumbra --help"},
      {{"a", "b"}, {}, 2, "", "renumbra --help"},
      {{"--", "-n"}, {}, 2, "", "unexpected argument -n; see renumbra --help"},
      {{}, {{"RENUMBRA_DRIVE_D", "relative"}}, 2, "", "RENUMBRA_DRIVE_D"},
      {{}, {{"RENUMBRA_DRIVE_D", "/no/such/dir"}}, 2, "", "RENUMBRA_DRIVE_D"},
      {{}, {{"RENUMBRA_DOSBOX_CONF", "/no/such/dosbox.conf"}}, 2, "", "RENUMBRA_DOSBOX_CONF"},
  };
  for (const auto& c : cases) {
    Installation bbs;
    testing::ProgramRun run;
    run.arguments = c.arguments;
    run.environment = c.environment;
    // Valid replies are supplied so that a run which got past its checks would go on to the banner
    // and be caught by the last expectation, not stop for want of input.
    run.input = "300\n400\n";
    ProgramResult result = bbs.run_with(run);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.out_has), Bytes::npos) << result.out;
    EXPECT_NE(result.err.find(c.err_has), Bytes::npos) << result.err;
    EXPECT_EQ(result.out.find("Renumbra Version"), Bytes::npos);
  }
}

TEST(Run, HelpFitsAnEightyColumnConsoleAndNamesTheManual) {
  testing::ProgramRun run;
  run.arguments = {"--help"};
  // Runs without an installation, since help must work in any directory.
  ProgramResult result = testing::run_renumbra(run);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.out.find("renumbra(1)"), Bytes::npos) << result.out;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(Run, AnAnswerThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "--version"}) {
    // The two outputs fail in different ways. /dev/full opens normally but refuses the data, which
    // buffered output may notice only when it is flushed; ">&-" starts the program with no
    // standard output at all.
    for (const char* output : {"> /dev/full", ">&-"}) {
      // With exec the program takes the place of the shell, so the status checked is its own.
      std::string command = std::string("exec ") + RENUMBRA_BINARY + " " + option + " " + output;
      ProgramResult result = testing::run_shell(command, {});
      EXPECT_EQ(result.exit_status, 1) << command;
      EXPECT_NE(result.err.find("standard output cannot be written"), Bytes::npos)
          << command << ": " << result.err;
    }
  }
}

TEST(Run, TheEmulatorsConfigurationMapsItsDrives) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  std::string elsewhere = bbs.make_outside_directory();
  std::string conf = elsewhere + "/dosbox.conf";
  write_file(conf,
             "[dosbox]\nmemsize=16\n\n[autoexec]\n# the board\nMOUNT C ~ -t dir\n"
             "imgmount d \"" +
                 elsewhere + "/cd.iso\" -t iso\nc:\ncd BBS\n");
  testing::ProgramRun run;
  run.working_directory = bbs.main();
  // HOME is the installation's root, so "MOUNT C ~" makes that root drive C. No RENUMBRA_DRIVE_
  // variable is set here, which leaves the configuration file as the source of the mapping.
  run.environment = {{"RENUMBRA_DOSBOX_CONF", conf}, {"HOME", bbs.root()}};
  run.input = "300\n400\n";
  ProgramResult result = testing::run_renumbra(run);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
  // The imgmount line is the seventh of the file, counting section headers, the blank line and the
  // comment. An image offers no directory to work in, so it earns a message and the run goes on.
  EXPECT_NE(result.err.find("dosbox.conf line 7: D: is mounted as an image"), Bytes::npos)
      << result.err;

  // A mount of a directory that is not there stops the run before the banner.
  write_file(conf, "[autoexec]\nmount c ~\nmount e ~/gone\n");
  result = testing::run_renumbra(run);
  EXPECT_EQ(result.exit_status, 2);
  // The message gives the drive in upper case although the file has a small e, and counts lines
  // from the top of the file, not from [autoexec].
  EXPECT_NE(result.err.find("line 3 (mount E) names no existing directory"), Bytes::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
}

}  // namespace
}  // namespace renumbra
