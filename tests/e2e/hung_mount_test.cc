// Runs beside other mounts: a FUSE mount elsewhere whose program is stopped, with a file held
// open on it, holds up no run on an unrelated data directory, while a data file held open
// through another mount of the data directory's own disk is still seen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/holder.h"
#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::ProgramResult;
using testing::ProgramRun;

constexpr const char* kAnswers = "300\n400\n";
// Far more than a run takes; a run still going then is taken as hung.
constexpr std::chrono::seconds kRunBound{60};

int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

bool mounted_at(const std::string& path) {
  return testing::read_file("/proc/self/mountinfo").find(" " + path + " ") != Bytes::npos;
}

// Waits for the child `pid` to end until `deadline`; false when it has not.
bool reaped_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A FAT image mounted by fusefat, run in the foreground as this test's child, with a file on
// it held open by another process and the daemon stopped (SIGSTOP), as a FUSE server that
// hangs: any look at that file waits for as long as it stays stopped. Whatever happens, the
// daemon is continued, the holder ended and the image unmounted when the object goes.
class StoppedFuseDisk {
 public:
  explicit StoppedFuseDisk(const testing::TempDir& place) : mount_(place / "mnt") {
    std::string image = place / "disk.img";
    testing::make_directory(mount_);
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse cannot be used here";
    } else if (shell("command -v fusefat") != 0) {
      reason_ = "fusefat is not installed (scripts/install-deps installs it)";
    } else if (shell("truncate -s 16M " + image + " && mkfs.vfat -F 32 " + image) != 0) {
      reason_ = "no FAT image can be made here";
    } else if (!mount(image)) {
      reason_ = "fusefat cannot mount a FAT image here";
    }
    if (!reason_.empty()) return;
    testing::write_file(mount_ + "/HELD.TXT", "held open while its server hangs");
    holder_.emplace(mount_ + "/HELD.TXT", nullptr);
    int status = 0;
    stopped_ = kill(daemon_, SIGSTOP) == 0 && waitpid(daemon_, &status, WUNTRACED) == daemon_ &&
               WIFSTOPPED(status);
    if (!stopped_) reason_ = "the fusefat daemon could not be stopped";
  }
  ~StoppedFuseDisk() {
    if (daemon_ <= 0) return;
    kill(daemon_, SIGCONT);
    holder_.reset();
    if (mounted_at(mount_) && shell("fusermount -u " + mount_) != 0) shell("umount -l " + mount_);
    int status = 0;
    if (!reaped_by(daemon_, std::chrono::steady_clock::now() + std::chrono::seconds(10), status)) {
      kill(daemon_, SIGKILL);
      waitpid(daemon_, &status, 0);
    }
  }
  StoppedFuseDisk(const StoppedFuseDisk&) = delete;
  StoppedFuseDisk& operator=(const StoppedFuseDisk&) = delete;

  const std::string& reason() const { return reason_; }

 private:
  // Starts the daemon and waits, for a few seconds at most, until the image is mounted.
  bool mount(const std::string& image) {
    daemon_ = fork();
    if (daemon_ == 0) {
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      execlp("fusefat", "fusefat", "-f", "-o", "rw+", image.c_str(), mount_.c_str(), nullptr);
      _exit(127);
    }
    if (daemon_ < 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (!mounted_at(mount_)) {
      if (waitpid(daemon_, &status, WNOHANG) == daemon_ ||
          std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string mount_;
  std::string reason_;
  pid_t daemon_ = -1;
  bool stopped_ = false;
  std::optional<testing::Holder> holder_;
};

struct BoundedResult {
  ProgramResult result;
  bool hung = false;  // killed at the bound
};

// Runs the built program in the installation's main directory with `arguments` and `input`;
// one still going at kRunBound is killed, and what it printed until then is kept.
BoundedResult run_within_bound(const testing::Installation& bbs,
                               const std::vector<std::string>& arguments, const Bytes& input) {
  std::string command =
      "exec timeout -s KILL " + std::to_string(kRunBound.count()) + " " + RENUMBRA_BINARY;
  for (const std::string& argument : arguments) command += " " + argument;
  ProgramRun run;
  run.input = input;
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  BoundedResult bounded{testing::run_shell(command, run)};
  bounded.hung = bounded.result.exit_status == 128 + SIGKILL;
  return bounded;
}

TEST(HungMount, AServerThatHangsElsewhereHoldsUpNoRun) {
  testing::TempDir place;
  StoppedFuseDisk elsewhere(place);
  if (!elsewhere.reason().empty()) GTEST_SKIP() << elsewhere.reason();
  testing::Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 9));

  // A run that keeps the originals, then the restore that puts them back: each looks for the
  // files other programs hold open before it changes anything.
  BoundedResult renumbered = run_within_bound(bbs, {"--backup"}, kAnswers);
  EXPECT_FALSE(renumbered.hung) << "the run hung:\n"
                                << renumbered.result.out << renumbered.result.err;
  ASSERT_EQ(renumbered.result.exit_status, 0) << renumbered.result.out << renumbered.result.err;
  EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400));
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 9));
  std::size_t at = renumbered.result.out.find("renumbra-backup-");
  ASSERT_NE(at, Bytes::npos) << renumbered.result.out;
  std::string folder = renumbered.result.out.substr(at, renumbered.result.out.find(' ', at) - at);

  BoundedResult restored = run_within_bound(bbs, {"--restore", folder}, "");
  EXPECT_FALSE(restored.hung) << "the restore hung:\n"
                              << restored.result.out << restored.result.err;
  EXPECT_EQ(restored.result.exit_status, 0) << restored.result.out << restored.result.err;
  EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300));
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 9));
}

// A process that holds `file` open through a bind mount of `directory` at `target`, made in
// this mount namespace or in a mount namespace of its own (as in a container); ended, and its
// bind mount gone, when the object goes. `reason` says why it could not be set up.
class HolderThroughBindMount {
 public:
  HolderThroughBindMount(const std::string& directory, const std::string& target,
                         const std::string& file, bool own_namespace)
      : target_(target), own_namespace_(own_namespace) {
    testing::make_directory(target);
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      bool isolated =
          !own_namespace || (unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
      if (!isolated || ::mount(directory.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          open((target + "/" + file).c_str(), O_RDWR) < 0) {
        _exit(1);
      }
      if (write(ready[1], "r", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    if (pid_ < 0 || read(ready[0], &c, 1) != 1)
      reason_ = "a bind mount cannot be made here (needs root)";
    close(ready[0]);
  }
  ~HolderThroughBindMount() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!own_namespace_) umount2(target_.c_str(), MNT_DETACH);
  }
  HolderThroughBindMount(const HolderThroughBindMount&) = delete;
  HolderThroughBindMount& operator=(const HolderThroughBindMount&) = delete;

  const std::string& reason() const { return reason_; }
  pid_t pid() const { return pid_; }

 private:
  std::string target_;
  bool own_namespace_;
  pid_t pid_ = -1;
  std::string reason_;
};

TEST(OtherMounts, ADataFileHeldThroughAnotherMountOfItsDiskIsRefused) {
  const struct {
    const char* name;
    bool own_namespace;
  } cases[] = {
      {"a bind mount of the data directory", false},
      {"a bind mount in a mount namespace of its own", true},
  };
  for (const auto& c : cases) {
    testing::Installation bbs;
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    HolderThroughBindMount holder(bbs.data(), bbs.root() + "/ELSEWHERE", "A.DAT", c.own_namespace);
    if (!holder.reason().empty()) GTEST_SKIP() << holder.reason();
    BoundedResult refused = run_within_bound(bbs, {}, kAnswers);
    const ProgramResult& result = refused.result;
    EXPECT_EQ(result.exit_status, 1) << c.name << ": " << result.out << result.err;
    EXPECT_NE(result.out.find("Error  75  at Address  670 "), Bytes::npos)
        << c.name << ": " << result.out;
    EXPECT_NE(result.err.find("in use by another program (pid " + std::to_string(holder.pid())),
              Bytes::npos)
        << c.name << ": " << result.err;
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300)) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
