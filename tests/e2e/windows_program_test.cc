// Whole runs of renumbra.exe, the Windows build, under Wine in temporary installations: the
// renumbering against the reference, the options, names in the OEM code page and long paths,
// attributes, the drives of a DOSBox configuration with Windows paths, and the files another
// Windows program or a second run holds. Skipped unless RENUMBRA_WINDOWS_BUILD names the build's
// folder (scripts/test does).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include "support/installation.h"
#include "support/reference.h"
#include "support/tmux.h"
#include "support/wine.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::names_in;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::windows_path;
using testing::WindowsBuild;
using testing::WindowsHolder;

constexpr const char* kAnswers = "300\n400\n";

// Every file in the data directory, by name.
std::map<std::string, Bytes> contents(const std::string& directory) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : names_in(directory)) {
    struct stat st {};
    if (stat((directory + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      files[name] = testing::read_file(directory + "/" + name);
    }
  }
  return files;
}

// The companions left in the directory: a refusal that comes once they are written takes them
// away again. (The listing renumbra.tmp stays after a failure, as on Linux.)
std::vector<std::string> companions_in(const std::string& directory) {
  std::vector<std::string> companions;
  for (const std::string& name : names_in(directory)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".NEW") == 0)
      companions.push_back(name);
  }
  return companions;
}

std::string seen(const ProgramResult& result) {
  return "exit " + std::to_string(result.exit_status) + "\n--- out:\n" + result.out +
         "\n--- err:\n" + result.err;
}

// A run whose standard output is a pipe with room for `room` bytes, read by no one until
// finish(): a run whose dialogue fills the room can write no progress line, and so cannot end,
// until then. (renumbra.exe writes its output from a thread of its own: it may do its work
// meanwhile, but it holds its directories until it ends.)
class StalledRun {
 public:
  StalledRun(const ProgramRun& run, std::size_t room) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    int capacity = fcntl(out[1], F_SETPIPE_SZ, 4096);
    if (capacity < 0 || static_cast<std::size_t>(capacity) <= room)
      throw std::runtime_error("pipe");
    filler_ = Bytes(static_cast<std::size_t>(capacity) - room, '.');
    if (write(out[1], filler_.data(), filler_.size()) != static_cast<ssize_t>(filler_.size()) ||
        write(in[1], run.input.data(), run.input.size()) !=
            static_cast<ssize_t>(run.input.size())) {
      throw std::runtime_error("write");
    }
    close(in[1]);
    std::vector<std::string> args = testing::command_line_of(run);
    std::vector<std::string> env = testing::environment_of(run);
    std::vector<char*> argv = testing::c_strings(args);
    std::vector<char*> envp = testing::c_strings(env);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], out[0], out[1]}) close(fd);
      if (chdir(run.working_directory.c_str()) != 0) _exit(127);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    out_ = out[0];
  }
  ~StalledRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  StalledRun(const StalledRun&) = delete;
  StalledRun& operator=(const StalledRun&) = delete;

  // Reads the output until the run ends: its exit status and what it wrote.
  ProgramResult finish() {
    ProgramResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out.erase(0, filler_.size());
    return result;
  }

 private:
  Bytes filler_;
  pid_t pid_ = -1;
  int out_ = -1;
};

class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    build = WindowsBuild::from_environment();
    if (!build) GTEST_SKIP() << "RENUMBRA_WINDOWS_BUILD names no Windows build";
  }

  ProgramResult run(const Installation& bbs, std::vector<std::string> arguments = {},
                    const Bytes& input = kAnswers) const {
    ProgramRun program = build->run(bbs, input);
    program.arguments = std::move(arguments);
    return testing::run_renumbra(program);
  }

  // Wine's own attrib command on a file: "+r" or "+s" sets, no change shows. Gives what it
  // printed. Wine can fail to start a program of its own ("ShellExecuteEx failed") before
  // attrib looks at the file: that is tried again, twice at most.
  std::string attrib(const std::string& change, const std::string& path) const {
    ProgramRun program;
    program.environment = build->environment();
    ProgramResult result;
    for (int tries = 1;; ++tries) {
      result = testing::run_shell("exec wine attrib " + change + " '" + windows_path(path) + "'",
                                  program);
      bool not_started =
          result.exit_status != 0 && result.out.find("ShellExecuteEx failed") != std::string::npos;
      if (!not_started || tries == 3) break;
      std::cout << "Wine did not start attrib (" << seen(result) << "); again\n";
    }
    EXPECT_EQ(result.exit_status, 0) << "attrib " << change << " " << path << ": " << seen(result);
    return result.out;
  }

  // The attribute letters that attrib shows for a file.
  std::string attributes(const std::string& path) const {
    std::string shown = attrib("", path);
    return shown.substr(0, shown.find("Z:"));
  }

  std::optional<WindowsBuild> build;
};

TEST_F(WindowsProgram, RenumbersEveryDataFileByteForByteAsTheReference) {
  static const struct {
    const char* name;
    const char* replies;
    std::int16_t current;
    std::int16_t future;
  } cases[] = {
      {"300 to 400", "300\n400\n", 300, 400},
      {"negative numbers", "-1\n-32768\n", -1, -32768},
      {"numbers in other forms", "&H12C\n4E2\n", 300, 400},
  };
  for (const auto& c : cases) {
    Installation bbs;
    std::mt19937 random(26);
    std::map<std::string, Bytes> before = {
        {"USERS.DAT", testing::random_data_file(random, 40, c.current)},
        {"areas.dat", testing::random_data_file(random, 3, c.current)},
        {"Mixed.Dat",
         data_record(1, c.current, c.current) + data_record(1, c.current, c.current).substr(0, 44)},
        {"SHORT.DAT", data_record(1, c.current, 1).substr(0, 180)},
        {"EMPTY.DAT", ""},
        {"NOTES.TXT", data_record(1, c.current, c.current)},
    };
    for (const auto& [name, bytes] : before) bbs.put_data(name, bytes);
    ProgramResult result = run(bbs, {}, c.replies);
    ASSERT_EQ(result.exit_status, 0) << c.name << ": " << seen(result);
    EXPECT_EQ(result.err, "") << c.name;
    // The dialogue as on Linux, line ends and all.
    std::string replies = c.replies;
    std::size_t second = replies.find('\n') + 1;
    std::string dialogue =
        "Renumbra Version 2.0\n====================\n\n\n"
        "What is the current Skyweave node number? " +
        replies.substr(0, second) + "What is the future Skyweave node number? " +
        replies.substr(second);
    EXPECT_EQ(result.out.substr(0, dialogue.size()), dialogue) << c.name << ": " << seen(result);
    for (const auto& [name, bytes] : before) {
      Bytes expected =
          name == "NOTES.TXT" ? bytes : testing::renumbered(bytes, c.current, c.future);
      EXPECT_TRUE(bbs.data_file(name) == expected) << c.name << ": " << name << " differs";
    }
    // Names keep their spelling, and nothing temporary is left.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before) names.push_back(name);
    EXPECT_EQ(names_in(bbs.data()), names) << c.name;
    EXPECT_EQ(names_in(bbs.main()),
              (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}))
        << c.name;
  }
}

// The path record and the listing hold names in the OEM code page (437 under Wine here), which
// the host spells in Unicode. Windows' own limit of 260 characters to a path is no limit to the
// data directory (the working directory must keep within it, for Windows and Wine alike).
TEST_F(WindowsProgram, NamesInTheOemCodePageAndPathsLongerThanWindowsLimit) {
  static const struct {
    const char* name;
    Bytes data_field;
    const char* data_directory;  // as the host spells it, on the drive
    const char* data_file;
    std::size_t depth;  // folders of 50 characters above drive D:'s root
  } cases[] = {
      {"a data directory and a data file named in code page 437", "D:\\D\x8eTA", "D\xc3\x84TA",
       "M\xc3\x9cLL.DAT", 0},
      {"a data directory 300 characters deep", "D:\\DATA", "DATA", "USERS.DAT", 6},
  };
  for (const auto& c : cases) {
    Installation bbs(c.data_field);
    testing::TempDir place;
    std::string d_root = place.path();
    for (std::size_t i = 0; i < c.depth; ++i) {
      d_root += "/" + std::string(49, 'd') + std::to_string(i);
      testing::make_directory(d_root);
    }
    std::string data = d_root + "/" + c.data_directory;
    testing::make_directory(data);
    testing::write_file(data + "/" + c.data_file, data_record(1, 300, 300));
    ProgramRun program = build->run(bbs, kAnswers);
    program.environment["RENUMBRA_DRIVE_D"] = windows_path(d_root);
    ProgramResult result = testing::run_renumbra(program);
    EXPECT_EQ(result.exit_status, 0) << c.name << ": " << seen(result);
    EXPECT_EQ(testing::read_file(data + "/" + c.data_file), data_record(1, 400, 400)) << c.name;
    EXPECT_EQ(names_in(data), std::vector<std::string>{c.data_file}) << c.name;
  }
}

TEST_F(WindowsProgram, ADryRunChangesNothingAndSaysWhatWouldChange) {
  Installation bbs;
  std::mt19937 random(27);
  bbs.put_data("USERS.DAT", testing::random_data_file(random, 10, 300));
  bbs.put_data("SAME.DAT", data_record(1, 7, 7));
  auto before = contents(bbs.data());
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--dry-run"}, {"-n"}}) {
    ProgramResult result = run(bbs, arguments);
    EXPECT_EQ(result.exit_status, 0) << seen(result);
    EXPECT_NE(result.out.find("Total: 2 data files"), Bytes::npos) << seen(result);
    EXPECT_NE(result.out.find("would change"), Bytes::npos) << seen(result);
    EXPECT_TRUE(contents(bbs.data()) == before) << "a data file changed";
    EXPECT_EQ(names_in(bbs.data()), (std::vector<std::string>{"SAME.DAT", "USERS.DAT"}));
    EXPECT_EQ(names_in(bbs.main()),
              (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}));
  }
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The originals are kept as hard links (Wine makes them on the host's file system), and the
// restore takes the folder by its name or by its Windows path.
TEST_F(WindowsProgram, ABackupKeepsTheOriginalsAndARestorePutsThemBack) {
  for (bool by_path : {false, true}) {
    const char* way = by_path ? "by its Windows path" : "by its name";
    Installation bbs;
    std::mt19937 random(28);
    std::map<std::string, Bytes> before = {
        {"A.DAT", testing::random_data_file(random, 5, 300)},
        {"B.DAT", testing::random_data_file(random, 7, 300)},
    };
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, bytes] : before) {
      bbs.put_data(name, bytes);
      inodes[name] = inode_of(bbs.data() + "/" + name);
    }
    ProgramResult backed = run(bbs, {"--backup"});
    ASSERT_EQ(backed.exit_status, 0) << way << ": " << seen(backed);
    std::size_t at = backed.out.find("Originals kept in ");
    ASSERT_NE(at, Bytes::npos) << way << ": " << seen(backed);
    at += std::string("Originals kept in ").size();
    std::string folder = backed.out.substr(at, backed.out.find_first_of(" \r\n", at) - at);
    ASSERT_EQ(folder.rfind("renumbra-backup-", 0), 0u) << folder;
    for (const auto& [name, bytes] : before) {
      EXPECT_TRUE(bbs.data_file(name) == testing::renumbered(bytes, 300, 400)) << way << name;
      EXPECT_TRUE(bbs.data_file(folder + "/" + name) == bytes) << way << ": original " << name;
      EXPECT_EQ(inode_of(bbs.data() + "/" + folder + "/" + name), inodes[name])
          << way << ": the original of " << name << " is not kept as a hard link";
    }
    std::string given = by_path ? windows_path(bbs.data() + "/" + folder) : folder;
    // Run twice: the second finds every data file back already and changes nothing.
    for (int round = 1; round <= 2; ++round) {
      ProgramResult restored = run(bbs, {"--restore", given}, "");
      EXPECT_EQ(restored.exit_status, 0) << way << ", round " << round << ": " << seen(restored);
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(bbs.data_file(name) == bytes) << way << ", round " << round << ": " << name;
      }
      EXPECT_EQ(names_in(bbs.data()), (std::vector<std::string>{"A.DAT", "B.DAT", folder})) << way;
    }
  }
}

TEST_F(WindowsProgram, AReadOnlyDataFileIsRefusedBeforeAnyChange) {
  Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  attrib("+r", bbs.data() + "/B.DAT");
  ProgramResult result = run(bbs);
  EXPECT_EQ(result.exit_status, 1) << seen(result);
  EXPECT_NE(result.out.find("Error  75  at Address  675 "), Bytes::npos) << seen(result);
  EXPECT_NE(result.err.find("B.DAT"), Bytes::npos) << seen(result);
  EXPECT_NE(result.err.find("read-only"), Bytes::npos) << seen(result);
  EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300));
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 300));
  EXPECT_EQ(companions_in(bbs.data()), std::vector<std::string>{});
}

// The replacement is a new file: it must be given the original's attributes. (Wine keeps the
// system attribute of a file, and shows every file as one to archive.)
TEST_F(WindowsProgram, TheReplacementKeepsTheOriginalsAttributes) {
  Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  attrib("+s", bbs.data() + "/A.DAT");
  std::string a_before = attributes(bbs.data() + "/A.DAT");
  std::string b_before = attributes(bbs.data() + "/B.DAT");
  ASSERT_NE(a_before.find('S'), std::string::npos) << a_before;
  ProgramResult result = run(bbs);
  ASSERT_EQ(result.exit_status, 0) << seen(result);
  EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400));
  EXPECT_EQ(attributes(bbs.data() + "/A.DAT"), a_before);
  EXPECT_EQ(attributes(bbs.data() + "/B.DAT"), b_before);
}

TEST_F(WindowsProgram, AFileAnotherWindowsProgramHoldsIsRefusedBeforeAnyChange) {
  static const struct {
    const char* name;
    WindowsHolder::How how;
  } cases[] = {
      {"opened with no sharing", WindowsHolder::How::kOpenUnshared},
      {"its first record locked", WindowsHolder::How::kLocked},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    bbs.put_data("C.DAT", data_record(1, 300, 300));
    WindowsHolder holder(*build, bbs.data() + "/B.DAT", c.how);
    ASSERT_TRUE(holder.holding()) << c.name << ": the holder did not start";
    ProgramResult result = run(bbs);
    EXPECT_EQ(result.exit_status, 1) << c.name << ": " << seen(result);
    EXPECT_NE(result.out.find("Error  75  at Address  670 "), Bytes::npos)
        << c.name << ": " << seen(result);
    EXPECT_NE(result.err.find("B.DAT"), Bytes::npos) << c.name << ": " << seen(result);
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
      EXPECT_EQ(bbs.data_file(name), data_record(1, 300, 300)) << c.name << ": " << name;
    }
    EXPECT_EQ(companions_in(bbs.data()), std::vector<std::string>{}) << c.name;
  }
}

// While the run rewrites a data file, another program's open of it for writing is refused
// (a sharing violation): nothing it would write can reach the file being replaced. The data file
// is large, so that its companion is there for a while.
TEST_F(WindowsProgram, WhileTheRunWritesACompanionNoOtherProgramMayWriteItsDataFile) {
  Installation bbs;
  Bytes big;
  for (int i = 0; i < 200000; ++i) big += data_record(i, 300, 300);
  bbs.put_data("A.DAT", big);
  ProgramRun program = build->run(bbs, kAnswers);
  std::string result = bbs.root() + "/met";
  ProgramResult run = testing::run_shell(
      "wine '" + build->program("renumbra_holder") + "' write '" +
          windows_path(bbs.data() + "/A.DAT") + "' '" + windows_path(bbs.data() + "/A.NEW") +
          "' '" + windows_path(result) + "' & h=$!; wine '" + build->program("renumbra") +
          "'; s=$?; wait $h; exit $s",
      program);
  EXPECT_EQ(run.exit_status, 0) << seen(run);
  EXPECT_EQ(testing::read_file(result), "refused 32") << seen(run);
  EXPECT_TRUE(bbs.data_file("A.DAT") == testing::renumbered(big, 300, 400)) << seen(run);
}

// The first run holds the main directory from its start to its end, so that a second run there
// is refused before it looks at any data file.
TEST_F(WindowsProgram, ASecondRunInTheSameMainDirectoryIsRefused) {
  Installation bbs;
  for (const char* name : {"F0.DAT", "F1.DAT", "F2.DAT"})
    bbs.put_data(name, data_record(1, 300, 300));
  // The dialogue, up to the first progress line, as a dry run shows it.
  ProgramResult dry = run(bbs, {"--dry-run"});
  std::size_t dialogue = dry.out.find("F0 ");
  ASSERT_NE(dialogue, Bytes::npos) << seen(dry);
  StalledRun first(build->run(bbs, kAnswers), dialogue);
  // Both directories are held once the listing is made (it is removed when the work is done).
  auto renumbered = [&] {
    for (const char* name : {"F0.DAT", "F1.DAT", "F2.DAT"}) {
      if (bbs.data_file(name) != data_record(1, 400, 400)) return false;
    }
    return true;
  };
  ASSERT_TRUE(testing::wait_until([&] {
    return testing::exists(bbs.data() + "/renumbra.tmp") || renumbered();
  })) << "the first run did not list the data files";
  ProgramResult second = run(bbs);
  EXPECT_EQ(second.exit_status, 1) << seen(second);
  EXPECT_NE(second.out.find("Error  75  at Address  220 "), Bytes::npos) << seen(second);
  EXPECT_NE(second.err.find("another run"), Bytes::npos) << seen(second);
  ProgramResult done = first.finish();
  EXPECT_EQ(done.exit_status, 0) << seen(done);
  EXPECT_EQ(done.out.substr(0, dialogue), dry.out.substr(0, dialogue));
  EXPECT_TRUE(renumbered());
}

// The installation is on C:, its data directory on D:\DATA; the configuration mounts both by
// their Windows paths, and a drive setting overrides a letter of it.
TEST_F(WindowsProgram, DrivesComeFromADosboxConfigurationWithWindowsPaths) {
  static const struct {
    const char* name;
    const char* d_mount;    // the directory that the configuration mounts as D:
    const char* d_setting;  // RENUMBRA_DRIVE_D, or none
  } cases[] = {
      {"both from the configuration", "dos d", nullptr},
      {"a quoted path with a blank", "dos d with blank", nullptr},
      {"a setting overrides the configuration's D:", "elsewhere", "dos d"},
  };
  for (const auto& c : cases) {
    Installation bbs("D:\\DATA");
    testing::TempDir place;
    for (const char* directory : {"dos d", "dos d with blank", "elsewhere"}) {
      testing::make_directory(place / directory);
      testing::make_directory(place / directory + "/DATA");
    }
    std::string data = place / (c.d_setting ? c.d_setting : c.d_mount) + "/DATA";
    testing::write_file(data + "/USERS.DAT", data_record(1, 300, 300));
    testing::write_file(place / "dosbox.conf",
                        "[dosbox]\r\nmachine=svga_s3\r\n\r\n[autoexec]\r\nmount c " +
                            windows_path(bbs.root()) + "\r\nmount d \"" +
                            windows_path(place / c.d_mount) + "\"\r\nc:\r\ncd BBS\r\n");
    ProgramRun program = build->run(bbs, kAnswers);
    program.environment.erase("RENUMBRA_DRIVE_C");
    program.environment["RENUMBRA_DOSBOX_CONF"] = windows_path(place / "dosbox.conf");
    if (c.d_setting) program.environment["RENUMBRA_DRIVE_D"] = windows_path(place / c.d_setting);
    ProgramResult result = testing::run_renumbra(program);
    EXPECT_EQ(result.exit_status, 0) << c.name << ": " << seen(result);
    EXPECT_EQ(testing::read_file(data + "/USERS.DAT"), data_record(1, 400, 400)) << c.name;
  }
}

// Without a setting a drive letter is the Windows drive of that letter: under Wine, Z: is the
// host's root, where the installation lies.
TEST_F(WindowsProgram, WithoutSettingsTheDrivesAreWindowsOwn) {
  for (bool whole_path : {false, true}) {
    testing::TempDir place;
    // The path record's field holds 40 bytes: Z:\tmp\renumbra-test-XXXXXX\BBS\DATA fits.
    Bytes field = whole_path ? windows_path(place / "BBS/DATA") : "DATA";
    if (field.size() > 40) {
      std::printf("skipped the whole path %s: longer than the field\n", field.c_str());
      continue;
    }
    Installation bbs(testing::InDirectory{place.path()}, field);
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    ProgramRun program = build->run(bbs, kAnswers);
    program.environment.erase("RENUMBRA_DRIVE_C");
    ProgramResult result = testing::run_renumbra(program);
    EXPECT_EQ(result.exit_status, 0) << field << ": " << seen(result);
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400)) << field;
  }
}

TEST_F(WindowsProgram, ExitStatusesAndErrorLinesAreThoseOfLinux) {
  static const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* replies;
    std::map<std::string, std::string> environment;
    bool outside;  // started outside the main directory
    int status;
    const char* out_has;
    const char* err_has;
  } cases[] = {
      {"version", {"--version"}, "", {}, false, 0, "renumbra 2.0", ""},
      {"unknown option", {"--bogus"}, kAnswers, {}, false, 2, "", "renumbra --help"},
      {"drive setting that leads nowhere",
       {},
       kAnswers,
       {{"RENUMBRA_DRIVE_D", "Z:\\no\\such\\directory"}},
       false,
       2,
       "",
       "RENUMBRA_DRIVE_D"},
      {"outside the main directory",
       {},
       kAnswers,
       {},
       true,
       2,
       "*** This program must be run from your main ZOLV directory ***",
       ""},
      {"reply out of range", {}, "99999\n", {}, false, 1, "Error  6  at Address  120 ", ""},
      {"replies that run out", {}, "300\n", {}, false, 130, "", "input ended"},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    ProgramRun program = build->run(bbs, c.replies);
    program.arguments = c.arguments;
    for (const auto& [name, value] : c.environment) program.environment[name] = value;
    if (c.outside) program.working_directory = bbs.make_outside_directory();
    ProgramResult result = testing::run_renumbra(program);
    EXPECT_EQ(result.exit_status, c.status) << c.name << ": " << seen(result);
    EXPECT_NE(result.out.find(c.out_has), Bytes::npos) << c.name << ": " << seen(result);
    EXPECT_NE(result.err.find(c.err_has), Bytes::npos) << c.name << ": " << seen(result);
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300)) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
