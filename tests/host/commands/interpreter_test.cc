#include "host/commands/interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "host/commands/file_deletion.h"
#include "host/files/files.h"
#include "support/drive_table.h"
#include "support/failure_of.h"
#include "support/temp_dir.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;

using testing::file_number;
using testing::kAnyAddress;

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class InterpreterTest : public ::testing::Test {
 protected:
  InterpreterTest() : drives(make_drives()), interpreter(drives, os::native_file_system()) {}

  DriveTable make_drives() {
    testing::make_directory(c_root / "BBS");
    testing::make_directory(c_root / "BBS/DATA");
    return testing::drive_table(
        {{"RENUMBRA_DRIVE_C", c_root.path()}, {"RENUMBRA_DRIVE_D", d_root.path()}}, c_root / "BBS");
  }

  std::vector<Bytes> listing_lines(const std::string& path) {
    Bytes text = read_file(path);
    std::vector<Bytes> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != Bytes::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
  }

  TempDir c_root;
  TempDir d_root;
  DriveTable drives;
  Interpreter interpreter;
};

TEST_F(InterpreterTest, CdWritesTheCurrentDriveAndDirectory) {
  interpreter.run_command(kAnyAddress, "cd > current.tmp");
  EXPECT_EQ(read_file(c_root / "BBS/current.tmp"), "C:\\BBS\r\n");
  write_file(c_root / "BBS/current.tmp", "stale and much longer than the answer");
  interpreter.run_command(kAnyAddress, "D: > nul");
  EXPECT_EQ(drives.current_drive(), 'D');
  interpreter.run_command(kAnyAddress, "cd > current.tmp");
  EXPECT_EQ(read_file(d_root / "current.tmp"), "D:\\\r\n");
  interpreter.run_command(kAnyAddress, "c: > nul");
  interpreter.run_command(kAnyAddress, "CD > CURRENT.TMP");
  EXPECT_EQ(read_file(c_root / "BBS/current.tmp"), "C:\\BBS\r\n");
}

TEST_F(InterpreterTest, CdQuotesAPathWithACommaSoItReadsBackWhole) {
  testing::make_directory(c_root / "BBS/A,B");
  drives.change_directory(kAnyAddress, "A,B");
  interpreter.run_command(kAnyAddress, "cd > current.tmp");
  EXPECT_EQ(read_file(c_root / "BBS/A,B/current.tmp"), "\"C:\\BBS\\A,B\"\r\n");
}

TEST_F(InterpreterTest, UnknownDrivesAndCommandsChangeNothing) {
  interpreter.run_command(kAnyAddress, "Q: > out.txt");
  EXPECT_EQ(read_file(c_root / "BBS/out.txt"), "Invalid drive specification\r\n");
  EXPECT_EQ(drives.current_drive(), 'C');
  interpreter.run_command(kAnyAddress, "format c: > out.txt");
  EXPECT_EQ(read_file(c_root / "BBS/out.txt"), "Bad command or file name\r\n");
  // Shell characters are names to the built-in interpreter, never commands.
  interpreter.run_command(kAnyAddress, "dir $(touch x);rm > out.txt");
  EXPECT_FALSE(testing::exists(c_root / "BBS/x"));
}

TEST_F(InterpreterTest, DirListsValidShortNamesInTheClassicLayout) {
  std::string data = c_root / "BBS/DATA";
  write_file(data + "/users.dat", Bytes(1234, 'u'));
  write_file(data + "/$&!.Dat", "x");
  write_file(data + "/A.DAT", "");
  write_file(data + "/longername.dat", "x");
  write_file(data + "/notes.txt", "x");
  write_file(data + "/MY FILE.DAT", "x");
  testing::make_directory(data + "/SUB.DAT");
  drives.change_directory(kAnyAddress, "DATA");
  interpreter.run_command(kAnyAddress, "dir *.dat > renumbra.tmp");
  std::vector<Bytes> lines = listing_lines(data + "/renumbra.tmp");
  ASSERT_GE(lines.size(), 6u);
  std::vector<Bytes> entries;
  for (const Bytes& line : lines) {
    if (line.size() >= 12 && line.substr(9, 3) == "DAT") entries.push_back(line.substr(0, 12));
  }
  EXPECT_EQ(entries,
            (std::vector<Bytes>{"$&!      DAT", "A        DAT", "SUB      DAT", "USERS    DAT"}));
  for (const Bytes& line : lines) {
    if (line.substr(0, 5) == "USERS") {
      EXPECT_NE(line.find("1,234"), Bytes::npos) << line;
    }
    if (line.substr(0, 3) == "SUB") {
      EXPECT_NE(line.find("<DIR>"), Bytes::npos) << line;
    }
  }
  // The summary comes last, so the last line is never an entry.
  EXPECT_NE(lines.back().find("bytes free"), Bytes::npos);
  EXPECT_NE(lines[lines.size() - 2].find("file(s)"), Bytes::npos);
  interpreter.run_command(kAnyAddress, "dir *.xyz > renumbra.tmp");
  EXPECT_EQ(listing_lines(data + "/renumbra.tmp").back(), "File not found");
}

// The output file is made before the command runs, so a listing that matches it shows it,
// empty; a file another program made since the directory was last read is shown too.
TEST_F(InterpreterTest, DirShowsTheDirectoryAsItIsWhenTheCommandRuns) {
  std::string data = c_root / "BBS/DATA";
  write_file(data + "/users.dat", "1");
  drives.change_directory(kAnyAddress, "DATA");
  auto entries = [&] {
    std::vector<Bytes> names;
    for (const Bytes& line : listing_lines(data + "/listing.txt")) {
      // Entries start with their name; the heading and the summary with a blank.
      if (line.size() > 22 && line[0] != ' ') names.push_back(line.substr(0, 22));
    }
    return names;
  };
  interpreter.run_command(kAnyAddress, "dir *.* > listing.txt");
  EXPECT_EQ(entries(), (std::vector<Bytes>{"LISTING  TXT         0", "USERS    DAT         1"}));
  write_file(data + "/LATE.DAT", "22");
  interpreter.run_command(kAnyAddress, "dir *.* > listing.txt");
  EXPECT_EQ(entries(), (std::vector<Bytes>{"LATE     DAT         2", "LISTING  TXT         0",
                                           "USERS    DAT         1"}));
}

// A directory larger than the names looked up at once, looked up on several threads: every file
// is listed once, in order, with its own size; what leads to no plain file or directory (a pipe,
// a dangling link) is left out, and a link to a file shows that file.
TEST_F(InterpreterTest, DirListsALargeDirectoryWholeAndInOrder) {
  std::string data = c_root / "BBS/DATA";
  constexpr int kFiles = 9000;
  std::uint64_t total = 0;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%04d.DAT", i);
    write_file(data + "/" + name, Bytes(static_cast<std::size_t>(i % 7), 'x'));
    total += static_cast<std::uint64_t>(i % 7);
  }
  ASSERT_EQ(::mkfifo((data + "/N4500A.DAT").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("gone", (data + "/N4500B.DAT").c_str()), 0);
  ASSERT_EQ(::symlink("N0006.DAT", (data + "/N4500C.DAT").c_str()), 0);
  drives.change_directory(kAnyAddress, "DATA");
  interpreter.run_command(kAnyAddress, "dir *.dat > renumbra.tmp");
  std::vector<Bytes> entries;
  for (const Bytes& line : listing_lines(data + "/renumbra.tmp")) {
    if (line.size() > 22 && line[0] != ' ') entries.push_back(line.substr(0, 22));
  }
  std::vector<Bytes> expected;
  for (int i = 0; i < kFiles; ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "N%04d    DAT %9d", i, i % 7);
    expected.push_back(entry);
    if (i == 4500) expected.push_back("N4500C   DAT         6");
  }
  EXPECT_EQ(entries, expected);
  Bytes summary = listing_lines(data + "/renumbra.tmp").rbegin()[1];
  EXPECT_NE(summary.find(std::to_string(kFiles + 1) + " file(s)"), Bytes::npos) << summary;
  std::string bytes = std::to_string(total + 6);
  bytes.insert(bytes.size() - 3, ",");
  EXPECT_NE(summary.find(bytes + " bytes"), Bytes::npos) << summary;
}

// Each entry shows its own file's date and time, also where the times of the files in the
// order of their names take turns among more seconds than were met just before.
TEST_F(InterpreterTest, DirShowsEachFilesOwnDateAndTime) {
  std::string data = c_root / "BBS/DATA";
  constexpr int kFiles = 24;
  auto modified = [](int i) { return std::time_t{1700000000} + (i % 10) * 3700 + i % 3; };
  for (int i = 0; i < kFiles; ++i) {
    std::string path = data + "/S" + std::to_string(100 + i) + ".DAT";
    write_file(path, "x");
    struct timespec times[2] = {{modified(i), 0}, {modified(i), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  drives.change_directory(kAnyAddress, "DATA");
  interpreter.run_command(kAnyAddress, "dir *.dat > renumbra.tmp");
  std::vector<Bytes> stamps;
  for (const Bytes& line : listing_lines(data + "/renumbra.tmp")) {
    if (line.size() > 23 && line[0] == 'S') stamps.push_back(line.substr(23));
  }
  std::vector<Bytes> expected;
  for (int i = 0; i < kFiles; ++i) {
    std::time_t when = modified(i);
    std::tm local{};
    ASSERT_NE(::localtime_r(&when, &local), nullptr);
    char text[32];
    int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, hour, local.tm_min, local.tm_hour < 12 ? 'a' : 'p');
    expected.push_back(text);
  }
  EXPECT_EQ(stamps, expected);
}

// A name whose look-up fails for another reason than that nothing is there (here a link that
// leads to itself) fails the whole listing, whichever thread looked it up.
TEST_F(InterpreterTest, DirFailsLoudWhenANameCannotBeLookedUp) {
  std::string data = c_root / "BBS/DATA";
  for (int i = 0; i < 2000; ++i) write_file(data + "/F" + std::to_string(i) + ".DAT", "x");
  ASSERT_EQ(::symlink("F1500X.DAT", (data + "/F1500X.DAT").c_str()), 0);
  drives.change_directory(kAnyAddress, "DATA");
  EXPECT_NE(failure_of([&] { interpreter.run_command(ErrorAddress{7}, "dir *.dat > out.tmp"); }),
            testing::Raised{});
}

TEST_F(InterpreterTest, RenRenamesWithinTheDirectoryAndRefusesClashes) {
  std::string bbs = c_root / "BBS";
  write_file(bbs + "/USERS.NEW", "new");
  write_file(bbs + "/OTHER.DAT", "other");
  interpreter.run_command(kAnyAddress, "ren USERS.NEW USERS.DAT");
  EXPECT_EQ(read_file(bbs + "/USERS.DAT"), "new");
  EXPECT_FALSE(testing::exists(bbs + "/USERS.NEW"));
  interpreter.run_command(kAnyAddress, "ren USERS.DAT other.dat > out.txt");
  EXPECT_EQ(read_file(bbs + "/out.txt"), "Duplicate file name or file not found\r\n");
  interpreter.run_command(kAnyAddress, "ren MISSING.NEW X.DAT > out.txt");
  EXPECT_EQ(read_file(bbs + "/out.txt"), "Duplicate file name or file not found\r\n");
  EXPECT_EQ(read_file(bbs + "/USERS.DAT"), "new");
}

TEST_F(InterpreterTest, RefusesCommandLinesOver255Bytes) {
  EXPECT_EQ(failure_of([&] { interpreter.run_command(ErrorAddress{7}, "dir " + Bytes(300, 'x')); }),
            (testing::Raised{5, 7}));
}

// A dry run's outputs: read back and deleted as files are, while a file of the same name left on
// the disk stays as it was; a directory of that name is refused all the same.
TEST_F(InterpreterTest, OutputsKeptInMemoryLeaveTheDiskAsItWas) {
  std::string left = c_root / "BBS/current.tmp";
  write_file(left, "left by a killed run");
  testing::make_directory(c_root / "BBS/DATA/renumbra.tmp");
  interpreter.keep_outputs_in_memory();
  interpreter.run_command(kAnyAddress, "cd > current.tmp");
  EXPECT_EQ(read_file(left), "left by a killed run");
  FileTable files(os::native_file_system(), drives);
  files.open_input(kAnyAddress, file_number(9), "CURRENT.TMP");
  EXPECT_EQ(files.read_field(kAnyAddress, file_number(9)), "C:\\BBS");
  files.close_file(kAnyAddress, file_number(9));
  delete_files(drives, kAnyAddress, "current.tmp");
  EXPECT_EQ(read_file(left), "left by a killed run");
  files.open_input(kAnyAddress, file_number(9), "current.tmp");
  EXPECT_EQ(files.read_field(kAnyAddress, file_number(9)), "left by a killed run")
      << "once deleted, the name is the disk's again";
  drives.change_directory(kAnyAddress, "DATA");
  EXPECT_EQ(failure_of([&] { interpreter.run_command(ErrorAddress{7}, "dir > renumbra.tmp"); }),
            (testing::Raised{75, 7}));
}

}  // namespace
}  // namespace renumbra
