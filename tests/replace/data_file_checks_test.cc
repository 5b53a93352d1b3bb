#include "replace/data_file_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/drive_table.h"
#include "support/failure_of.h"
#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::FakeFileSystem;
using ProtectionShown = FakeFileSystem::ProtectionShown;

constexpr ErrorAddress kAt{675};
// Drive C:'s root: a path from the root on every host (a network share's form on Windows).
const std::string kDrive = "//c";
const std::string kData = kDrive + "/BBS/DATA";

// The data directory on drive C:, current, with data files that may all be replaced.
struct Scene {
  FakeFileSystem fs;
  DriveTable drives;
  DataFileChecks checks;

  Scene() : drives(lay_out(fs)), checks(fs, drives) {}

  static DriveTable lay_out(FakeFileSystem& fs) {
    for (const std::string& directory : {kDrive, kDrive + "/BBS", kData}) {
      fs.add_directory(directory);
    }
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) fs.add_file(kData + "/" + name, "");
    return testing::drive_table({{"RENUMBRA_DRIVE_C", kDrive}}, kData, fs);
  }

  // What the check raised, and the explanation.
  std::pair<testing::Raised, std::string> refusal() {
    try {
      checks.refuse_before_any_change(kAt, "*.DAT",
                                      [](const Location&, const os::FileStamp&) { return false; });
    } catch (const Failure& failure) {
      return {{failure.error_number(), static_cast<std::uint32_t>(failure.error_address())},
              failure.detail()};
    }
    return {};
  }
};

// The flags are asked for only where the look-up did not tell them, and not at all once the
// file system has shown that it keeps none.
TEST(DataFileChecks, AsksForTheProtectionOnlyWhereTheLookUpDoesNotTellIt) {
  const struct {
    const char* name;
    ProtectionShown shown;
    std::size_t asked;
    bool refused;
  } cases[] = {
      {"told by each look-up", ProtectionShown::kInLookUps, 0, true},
      {"told when asked", ProtectionShown::kWhenAsked, 2, true},  // A.DAT, then B.DAT
      {"kept by no file", ProtectionShown::kNowhere, 1, false},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.fs.set_protection_shown(c.shown);
    scene.fs.set_protection(kData + "/B.DAT", os::Protection::kAppendOnly);
    auto [raised, explanation] = scene.refusal();
    EXPECT_EQ(scene.fs.count_calls("protection_of"), c.asked) << c.name;
    if (c.refused) {
      EXPECT_EQ(raised, (testing::Raised{75, 675})) << c.name;
      EXPECT_EQ(explanation,
                "access refused: C:\\BBS\\DATA\\B.DAT is append-only (chattr +a), "
                "which may only grow, not be rewritten; clear the flag (chattr -a) "
                "if it is to be renumbered")
          << c.name;
    } else {
      EXPECT_EQ(raised, testing::Raised{}) << c.name << ": " << explanation;
    }
  }
}

// A file the look-up already refuses is not asked about; one gone since its look-up is passed
// over, as the run passes it over; one that cannot be asked is refused as its open would be.
TEST(DataFileChecks, AsksOnlyAboutPlainFilesThatAreStillThere) {
  const struct {
    const char* name;
    void (*make)(FakeFileSystem&);
    std::size_t asked;
    testing::Raised raised;
  } cases[] = {
      {"a symbolic link first",
       [](FakeFileSystem& fs) { fs.add_symbolic_link(kData + "/A.DAT", "/elsewhere"); },
       0,
       {75, 675}},
      {"gone since its look-up",
       [](FakeFileSystem& fs) { fs.fail_next("protection_of", ENOENT, kData + "/A.DAT"); },
       3,
       {}},
      {"may not be read",
       [](FakeFileSystem& fs) { fs.fail_next("protection_of", EACCES, kData + "/B.DAT"); },
       2,
       {75, 675}},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.fs.set_protection_shown(ProtectionShown::kWhenAsked);
    c.make(scene.fs);
    auto [raised, explanation] = scene.refusal();
    EXPECT_EQ(raised, c.raised) << c.name << ": " << explanation;
    EXPECT_EQ(scene.fs.count_calls("protection_of"), c.asked) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
