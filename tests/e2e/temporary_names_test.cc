// The run's two temporary names, current.tmp in the main directory and renumbra.tmp in the data
// directory, whatever stands there already: only the name is replaced, nothing it leads to is
// ever written, and the run never waits on it. A dry run keeps both in memory, so it previews an
// installation where nothing may be written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;

// A run that hangs is killed after this long, and the case then reports what it saw.
constexpr const char* kBound = "60";
const Bytes kVictimBytes = "notes of the sysop, kept outside the installation\n";

// The run, started through `prefix` in the installation laid out at `root`, ended by SIGKILL
// should it wait past the bound.
ProgramResult bounded_run(const std::string& root, const std::string& prefix = "",
                          const std::string& arguments = "") {
  testing::ProgramRun run;
  run.input = "300\n400\n";
  run.working_directory = root + "/BBS";
  run.environment["RENUMBRA_DRIVE_C"] = root;
  return testing::run_shell(std::string("exec timeout -s KILL ") + kBound + " " + prefix + " " +
                                RENUMBRA_BINARY + " " + arguments,
                            run);
}

ProgramResult bounded_run(const Installation& bbs) { return bounded_run(bbs.root()); }

std::string seen(const ProgramResult& result) {
  return "\nexit " + std::to_string(result.exit_status) + "\nout:\n" + result.out + "\nerr:\n" +
         result.err;
}

TEST(TemporaryNames, WhatStandsAtATemporaryNameIsReplacedAsANameOnly) {
  static const struct {
    const char* kind;
    void (*make)(const std::string& name, const std::string& victim);
    bool victim_exists;  // a dangling link leads to a victim the run must not create
  } kinds[] = {
      {"symbolic link to a file outside",
       [](const std::string& name, const std::string& victim) {
         symlink(victim.c_str(), name.c_str());
       },
       true},
      {"dangling symbolic link",
       [](const std::string& name, const std::string& victim) {
         symlink(victim.c_str(), name.c_str());
       },
       false},
      {"hard link to a file outside",
       [](const std::string& name, const std::string& victim) {
         link(victim.c_str(), name.c_str());
       },
       true},
      {"named pipe",
       [](const std::string& name, const std::string&) { mkfifo(name.c_str(), 0644); }, true},
  };
  static const struct {
    const char* name;
    std::string (Installation::*directory)() const;
  } names[] = {{"current.tmp", &Installation::main}, {"renumbra.tmp", &Installation::data}};
  for (const auto& n : names) {
    for (const auto& k : kinds) {
      std::string label = std::string(n.name) + " as " + k.kind;
      Installation bbs;
      bbs.put_data("A.DAT", data_record(1, 300, 300));
      std::string victim = bbs.root() + "/victim";
      if (k.victim_exists) testing::write_file(victim, kVictimBytes);
      std::string name = (bbs.*n.directory)() + "/" + n.name;
      k.make(name, victim);
      ProgramResult result = bounded_run(bbs);
      EXPECT_EQ(result.exit_status, 0) << label << seen(result);
      EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400)) << label;
      struct stat st {};
      if (k.victim_exists) {
        EXPECT_EQ(testing::read_file(victim), kVictimBytes) << label;
        EXPECT_EQ(lstat(victim.c_str(), &st), 0) << label;
        EXPECT_EQ(st.st_nlink, 1u) << label << ": the victim's other name is left";
      } else {
        EXPECT_NE(lstat(victim.c_str(), &st), 0) << label << ": the run made the victim";
      }
      EXPECT_NE(lstat(name.c_str(), &st), 0) << label << ": the temporary name is left";
    }
  }
}

TEST(TemporaryNames, ADirectoryAtATemporaryNameIsRefused) {
  static const struct {
    const char* name;
    std::string (Installation::*directory)() const;
    const char* error_line;
  } cases[] = {
      {"current.tmp", &Installation::main, "Error  75  at Address  300 "},
      {"renumbra.tmp", &Installation::data, "Error  75  at Address  600 "},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    std::string name = (bbs.*c.directory)() + "/" + c.name;
    testing::make_directory(name);
    testing::write_file(name + "/inside", kVictimBytes);
    ProgramResult result = bounded_run(bbs);
    EXPECT_EQ(result.exit_status, 1) << c.name << seen(result);
    EXPECT_NE(result.out.find(c.error_line), Bytes::npos) << c.name << seen(result);
    EXPECT_NE(result.err.find(std::string(c.name) + " is a directory"), Bytes::npos)
        << c.name << seen(result);
    EXPECT_EQ(testing::read_file(name + "/inside"), kVictimBytes) << c.name;
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300)) << c.name;
  }
}

// Everything a run could change of each entry below `directory`: for a file its bytes, inode,
// mode, owner, links, size and times but the access time; for a directory its inode, mode and
// modification time.
std::map<std::string, std::string> disk_state(const std::string& directory) {
  std::map<std::string, std::string> state;
  for (const std::string& name : testing::names_in(directory)) {
    std::string path = directory + "/" + name;
    struct stat st {};
    lstat(path.c_str(), &st);
    std::string& seen = state[path];
    auto note = [&seen](long long value) { seen += std::to_string(value) + " "; };
    for (long long value :
         {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_mode),
          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)}) {
      note(value);
    }
    if (S_ISDIR(st.st_mode)) {
      state.merge(disk_state(path));
      continue;
    }
    for (long long value :
         {static_cast<long long>(st.st_uid), static_cast<long long>(st.st_gid),
          static_cast<long long>(st.st_nlink), static_cast<long long>(st.st_size),
          static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec)}) {
      note(value);
    }
    if (S_ISREG(st.st_mode)) seen += testing::read_file(path);
  }
  return state;
}

// The installation seen through a read-only bind mount, gone with the object. Mounting needs
// root: where it cannot mount, root() is empty.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const Installation& bbs) : path_(place_.path()) {
    if (mount(bbs.root().c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      path_.clear();
    } else if (mount(nullptr, path_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
               0) {
      umount2(path_.c_str(), MNT_DETACH);
      path_.clear();
    }
  }
  ~ReadOnlyView() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  const std::string& root() const { return path_; }

 private:
  testing::TempDir place_;  // the mount point, removed once the view is unmounted
  std::string path_;
};

const char* const kAsNobody =
    "env ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=65534 --regid=65534 --clear-groups";

// Gives the installation to the ordinary user and takes the write bits of both its directories.
void make_read_only_for_nobody(const Installation& bbs) {
  std::string command = "chown -R 65534:65534 " + bbs.root() + " && chmod 755 " + bbs.root() +
                        " && chmod a-w " + bbs.main() + " " + bbs.data();
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(TemporaryNames, ADryRunOnAReadOnlyInstallationWritesNothing) {
  static const struct {
    const char* name;
    bool through_mount;      // else directories without write bits, run as an ordinary user
    bool foreign_data_file;  // a data file of root, which that user could not replace
  } cases[] = {
      {"read-only bind mount", true, false},
      {"directories without write bits, as an ordinary user", false, false},
      {"the same with a data file of another owner", false, true},
  };
  if (geteuid() != 0 || !testing::have("setpriv"))
    GTEST_SKIP() << "needs root, to mount and for setpriv";
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 7));
    // Left by a killed run: a dry run reads its own listing, not this one, and leaves it.
    bbs.put_data("renumbra.tmp", "stale listing\r\n");
    std::unique_ptr<ReadOnlyView> view;
    std::string root = bbs.root();
    if (c.through_mount) {
      view = std::make_unique<ReadOnlyView>(bbs);
      ASSERT_FALSE(view->root().empty()) << c.name << ": the bind mount failed";
      root = view->root();
    } else {
      make_read_only_for_nobody(bbs);
      if (c.foreign_data_file) {
        ASSERT_EQ(chown((bbs.data() + "/B.DAT").c_str(), 0, 0), 0);
      }
    }
    auto before = disk_state(bbs.root());
    ProgramResult result = bounded_run(root, c.through_mount ? "" : kAsNobody, "--dry-run");
    EXPECT_TRUE(disk_state(bbs.root()) == before) << c.name << ": the disk changed" << seen(result);
    if (c.foreign_data_file) {
      EXPECT_EQ(result.exit_status, 1) << c.name << seen(result);
      EXPECT_NE(result.out.find("Error  75  at Address  680 "), Bytes::npos)
          << c.name << seen(result);
      continue;
    }
    EXPECT_EQ(result.exit_status, 0) << c.name << seen(result);
    EXPECT_NE(result.out.find("Total: 2 data files, 2 records, 3 node fields would change"),
              Bytes::npos)
        << c.name << seen(result);
  }
}

// A dry run that stops early, here at the lock that a run under way holds, leaves that run's
// listing where it is.
TEST(TemporaryNames, ADryRunStoppedEarlyLeavesTheListingOfAnother) {
  Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  const Bytes listing = "the listing of the run under way\r\n";
  bbs.put_data("renumbra.tmp", listing);
  int fd = open(bbs.data().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ProgramResult result = bounded_run(bbs.root(), "", "--dry-run");
  close(fd);
  EXPECT_NE(result.out.find("Error  75  at Address  590 "), Bytes::npos) << seen(result);
  ASSERT_TRUE(testing::exists(bbs.data() + "/renumbra.tmp")) << seen(result);
  EXPECT_EQ(bbs.data_file("renumbra.tmp"), listing);
}

}  // namespace
}  // namespace renumbra
