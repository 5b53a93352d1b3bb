#include "replace/checked_swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::FakeFileSystem;

const std::string kData = "/data/USERS.DAT";
const std::string kCompanion = "/data/USERS.NEW";

// A data file read and kept open, and its companion written and synced, as a group leaves them
// just before the swap.
struct Scene {
  FakeFileSystem fs;
  os::Handle kept;
  os::FileStamp read;
  os::FileStamp placed;
  std::function<void()> write_again;  // a writer that goes on

  Scene() {
    fs.add_directory("/data");
    fs.add_file(kData, "old records");
    kept = fs.open(kData, {});
    read = fs.status(kept).stamp;
    fs.add_file(kCompanion, "new records", 0600);
    placed = fs.status_of(kCompanion, os::Links::kNotFollowed)->stamp;
  }

  SwapOutcome swap() { return swap_if_unchanged(fs, {kCompanion, kData}, read, placed, kept); }
};

struct Case {
  const char* name;
  std::function<void(Scene&)> meanwhile;  // what another program does, and when
  SwapOutcome outcome;
  std::string data_holds;
};

TEST(CheckedSwap, KeepsWhatAnotherProgramWrote) {
  const Case cases[] = {
      {"nothing happens", [](Scene&) {}, SwapOutcome::kReplaced, "new records"},
      {"written to while the companion waited",
       [](Scene& s) { s.fs.append_by_another(kData, "+late"); }, SwapOutcome::kChangedBefore,
       "old records+late"},
      {"replaced by another file while the companion waited",
       [](Scene& s) { s.fs.add_file(kData, "theirs"); }, SwapOutcome::kChangedBefore, "theirs"},
      {"written to at the moment of the rename",
       [](Scene& s) {
         s.fs.before_rename_onto(kData, [&s] { s.fs.append_by_another(kData, "+late"); });
       },
       SwapOutcome::kChangedAfter, "old records+late"},
      {"written to again at each put-back",
       [](Scene& s) {
         // The replaced file, open as `kept`, changes at every rename onto the name.
         s.write_again = [&s] {
           s.fs.write_at(s.kept, "x", 1, 0);
           s.fs.before_rename_onto(kData, s.write_again);
         };
         s.fs.before_rename_onto(kData, s.write_again);
       },
       SwapOutcome::kKeptChanging, "xld records"},
      // What it would write through that open would reach the replaced file.
      {"held open by another program just before the rename",
       [](Scene& s) { s.fs.hold_open_unseen(kData); }, SwapOutcome::kOpenElsewhere, "old records"},
      {"on a file system that does not tell whether another program holds it",
       [](Scene& s) { s.fs.set_open_elsewhere_told(false); }, SwapOutcome::kReplacedUnseen,
       "new records"},
  };
  for (const Case& c : cases) {
    Scene scene;
    c.meanwhile(scene);
    EXPECT_EQ(scene.swap(), c.outcome) << c.name;
    EXPECT_EQ(scene.fs.bytes_of(kData), c.data_holds) << c.name;
    EXPECT_FALSE(scene.fs.exists(kCompanion)) << c.name << ": the companion's name is left";
  }
}

TEST(CheckedSwapFailure, AFailedRenameLeavesTheDataFileWhole) {
  Scene scene;
  scene.fs.fail_next("rename", EIO, kData);
  EXPECT_THROW(scene.swap(), SystemError);
  EXPECT_EQ(scene.fs.bytes_of(kData), "old records");
  EXPECT_EQ(scene.fs.bytes_of(kCompanion), "new records");
}

}  // namespace
}  // namespace renumbra
