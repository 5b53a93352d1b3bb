#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/break_key.h"
#include "replace/data_file_checks.h"
#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::FakeFileSystem;

constexpr ErrorAddress kAt = ErrorAddress::kDataFileInUse;
// Long enough for a look that is not held up to come even on a busy machine.
constexpr std::chrono::milliseconds kShortBound{2000};

// What `action` raised; none when it completed.
std::optional<Failure> raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

// Holds up the looks of one name, as a look held up in the kernel by a disk that does not
// answer, until they are let go. Shared with the looks' own threads, which nothing joins.
struct Gate {
  std::string look;         // the look held up: "files_held_open" or "files_locked"
  int signal_on_entry = 0;  // sent to the process as the look is held up, as by the operator
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int left = 0;
  bool open = false;

  void pass(const std::string& name) {
    if (name != look) return;
    std::unique_lock<std::mutex> hold(mutex);
    ++entered;
    changed.notify_all();
    if (signal_on_entry != 0) kill(getpid(), signal_on_entry);
    changed.wait(hold, [this] { return open; });
    ++left;
    changed.notify_all();
  }
  // Waits until `looks` have come, lets them go and waits until they have left the fake.
  void let_go(int looks) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return entered >= looks; });
    open = true;
    changed.notify_all();
    changed.wait(hold, [&] { return left >= looks; });
  }
};

// The data directory C:\DATA holding USERS.DAT, the current directory of the drive table.
struct Scene {
  FakeFileSystem& fs = testing::lasting_fake_file_system();
  std::optional<DriveTable> drives;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  int held_up = 0;  // looks held up, let go before the fake goes

  Scene() {
    fs.add_directory("/c");
    fs.add_directory("/c/DATA");
    fs.add_file("/c/DATA/USERS.DAT", "records");
    drives.emplace(DriveTable::from_settings(
        fs,
        [](const char* name) { return std::string(name) == "RENUMBRA_DRIVE_C" ? "/c" : nullptr; },
        "/c", [](const std::string&) {}));
    drives->change_directory(kAt, "C:\\DATA");
  }
  ~Scene() { gate->let_go(held_up); }

  // Holds up one look named `look` (see Gate).
  void hold_up(const std::string& look) {
    gate->look = look;
    held_up = 1;
    std::shared_ptr<Gate> shared = gate;
    fs.hold_up_looks([shared](const std::string& name) { shared->pass(name); });
  }
  static NameWalk data_files() {
    return [](const std::function<void(const Bytes&)>& visit) { visit("USERS.DAT"); };
  }
};

TEST(DataFileChecks, AFileHeldByAnotherProgramIsRefusedNamingIt) {
  const struct {
    const char* name;
    void (FakeFileSystem::*hold)(const std::string&, const std::string&);
    const char* how;
  } cases[] = {
      {"held open", &FakeFileSystem::hold_open_by_another, "open"},
      {"locked", &FakeFileSystem::lock_by_another, "FLOCK lock"},
  };
  for (const auto& c : cases) {
    Scene scene;
    (scene.fs.*c.hold)("/c/DATA/USERS.DAT", "4321");
    DataFileChecks checks(scene.fs, *scene.drives);
    checks.start_reading_locks();
    std::optional<Failure> failure =
        raised([&] { checks.refuse_files_in_use(kAt, Scene::data_files()); });
    if (!failure) {
      ADD_FAILURE() << c.name << ": not refused";
      continue;
    }
    EXPECT_EQ(failure->error_number(), kAccessRefused) << c.name;
    std::string named =
        "C:\\DATA\\USERS.DAT is in use by another program (pid 4321, "
        "program-4321, " +
        std::string(c.how) + ")";
    EXPECT_NE(failure->detail().find(named), std::string::npos)
        << c.name << ": " << failure->detail();
  }
}

// A look that does not come is refused once its bound has passed, saying what could not be
// checked and what to do: the run does not guess that nothing is held.
TEST(DataFileChecks, ALookThatDoesNotComeWithinItsBoundIsRefused) {
  const struct {
    const char* name;
    const char* look;
    bool started_early;  // in the background while the run listed its files
    const char* refused;
  } cases[] = {
      {"open files, looked for by the check", "files_held_open", false,
       "the files other programs hold open were not found within"},
      {"open files, looked for while the run listed its files", "files_held_open", true,
       "the files other programs hold open were not found within"},
      {"the table of locks, just before the first change", "files_locked", true,
       "the files other programs hold locked were not found within"},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.hold_up(c.look);
    DataFileChecks checks(scene.fs, *scene.drives, kShortBound);
    if (c.started_early) checks.start_reading_locks();
    std::optional<Failure> failure = raised([&] {
      checks.refuse_files_in_use(kAt, Scene::data_files(), "*.DAT");
      // The table of locks that is not at hand is checked just before the first change.
      EXPECT_FALSE(checks.locked_files_checked_at_once()) << c.name;
      checks.refuse_locked_files();
    });
    if (!failure) {
      ADD_FAILURE() << c.name << ": not refused";
      continue;
    }
    EXPECT_EQ(failure->error_number(), kAccessRefused) << c.name;
    EXPECT_EQ(failure->error_address(), kAt) << c.name;
    const std::string& detail = failure->detail();
    EXPECT_NE(detail.find(c.refused), std::string::npos) << c.name << ": " << detail;
    EXPECT_NE(detail.find("nothing was changed"), std::string::npos) << detail;
    EXPECT_NE(detail.find("then run again"), std::string::npos) << detail;
  }
}

// Run in a child process: the break handlers stay installed there, and a check that waited on
// would end at its bound with another status.
[[noreturn]] void check_while_the_operator_signals(int signal_number, const char* look) {
  install_break_handlers();
  auto* scene = new Scene;  // the held-up look keeps it until the process ends
  scene->hold_up(look);
  scene->gate->signal_on_entry = signal_number;
  DataFileChecks checks(scene->fs, *scene->drives);
  checks.start_reading_locks();
  try {
    checks.refuse_files_in_use(kAt, Scene::data_files(), "*.DAT");
    checks.refuse_locked_files();
  } catch (const BreakRequest&) {
    std::_Exit(130);
  } catch (const Failure&) {
    std::_Exit(75);
  }
  std::_Exit(0);
}

TEST(DataFileChecksDeathTest, TheBreakKeySigtermAndSighupEndAWaitForALook) {
  for (const char* look : {"files_held_open", "files_locked"}) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      EXPECT_EXIT(check_while_the_operator_signals(signal_number, look),
                  ::testing::ExitedWithCode(130), "")
          << look << ", signal " << signal_number;
    }
  }
}

}  // namespace
}  // namespace renumbra
