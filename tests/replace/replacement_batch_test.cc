/*
 * Exercises how waiting replacements are committed: pairs of an old data file and its new
 * companion are queued on a fake file system, then synced and renamed into place. Each test builds
 * a fresh data directory, arms faults or hooks on the fake, and then makes the completing call, so
 * whatever is armed must be in place before that call. Most tests go through the session, while
 * the last drives a batch directly to supply its own check. Results are judged by the fake's
 * record of calls, the bytes left under both names and the failure raised.
 */
#include "replace/replacement_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "replace/fake_data_directory.h"
#include "support/failure_of.h"

namespace renumbra {
namespace {

using testing::calls_before_first_rename;
using testing::explained_failure_of;
using testing::FakeDataDirectory;
// A function pointer stands in for a using-declaration, which cannot name a static member of a
// class at namespace scope.
constexpr auto data_path = &FakeDataDirectory::data_path;
using testing::kAnyAddress;

constexpr ErrorAddress kAt{840};
// The order matters: pairs are added in it, and a failure that could name several members is
// expected to name the earliest.
const std::vector<std::string> kGroup = {"A", "B", "C"};

std::string companion_path(const std::string& base) {
  return FakeDataDirectory::path(base + ".NEW");
}

// Matching on the prefix keeps both "sync <path>" and "sync_file_system", in call order. Comparing
// the result with a full expected list therefore also shows that the other way of syncing was not
// used.
std::vector<std::string> syncs_in(const std::vector<std::string>& calls) {
  std::vector<std::string> syncs;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(syncs),
               [](const std::string& c) { return c.starts_with("sync"); });
  return syncs;
}

TEST(ReplacementBatchSync, EveryCompanionIsSyncedBeforeTheFirstRename) {
  struct Case {
    const char* name;
    os::GroupSync way;
    std::vector<std::string> syncs;
  };
  const Case cases[] = {
      {"one sync of the whole file system", os::GroupSync::kWholeFileSystem, {"sync_file_system"}},
      {"each file synced on its own",
       os::GroupSync::kEachFile,
       {"sync " + companion_path("A"), "sync " + companion_path("B"),
        "sync " + companion_path("C")}},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.fs.set_group_sync(c.way);
    dir.add_pairs(kGroup);
    dir.session.finish(kAnyAddress, kAnyAddress);
    EXPECT_EQ(syncs_in(calls_before_first_rename(dir.fs)), c.syncs) << c.name;
    // Without this count the check above could pass on a run that renamed nothing, because
    // calls_before_first_rename then returns every call.
    EXPECT_EQ(dir.fs.count_calls("rename "), kGroup.size()) << c.name;
    for (const std::string& base : kGroup) {
      EXPECT_EQ(dir.fs.bytes_of(data_path(base)), "new " + base) << c.name;
    }
  }
}

TEST(ReplacementBatchSync, AFailedSyncRenamesNothing) {
  struct Case {
    const char* name;
    os::GroupSync way;
    const char* operation;
    std::string path;    // the file whose sync fails; any when empty
    std::string failed;  // the member the failure names
  };
  const Case cases[] = {
      {"the file system's sync fails", os::GroupSync::kWholeFileSystem, "sync_file_system", "",
       "A"},
      {"the first companion's sync fails", os::GroupSync::kEachFile, "sync", companion_path("A"),
       "A"},
      {"a later companion's sync fails", os::GroupSync::kEachFile, "sync", companion_path("B"),
       "B"},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.fs.set_group_sync(c.way);
    dir.add_pairs(kGroup);
    dir.fs.fail_next(c.operation, EIO, c.path);
    // Completing the waiting group apart from the end of the run lets the test look at the state
    // between the two: nothing renamed, and every companion still whole beside its old data file.
    testing::Explained failure = explained_failure_of([&] { dir.session.complete_waiting(kAt); });
    EXPECT_EQ(failure.number, kDeviceError) << c.name << ": " << failure.detail;
    EXPECT_NE(failure.detail.find("C:\\DATA\\" + c.failed + ".DAT"), std::string::npos)
        << c.name << ": " << failure.detail;
    EXPECT_EQ(dir.fs.count_calls("rename "), 0u) << c.name;
    for (const std::string& base : kGroup) {
      EXPECT_EQ(dir.fs.bytes_of(data_path(base)), "old " + base) << c.name;
      EXPECT_EQ(dir.fs.bytes_of(companion_path(base)), "new " + base) << c.name;
    }
    // The failed one stays as it was; the others are completed at the end of the run.
    dir.session.finish(kAnyAddress, kAnyAddress);
    for (const std::string& base : kGroup) {
      // With "B" failed, B.DAT still holds "old B" and B.NEW remains, while A and C hold their new
      // bytes and have no companion. A whole file system sync names no file of its own, so its
      // failure is charged to the first member, A.
      bool failed = base == c.failed;
      EXPECT_EQ(dir.fs.bytes_of(data_path(base)), (failed ? "old " : "new ") + base) << c.name;
      EXPECT_EQ(dir.fs.exists(companion_path(base)), failed) << c.name << ": " << base;
    }
  }
}

// A caller that goes on with the same files once the replacements are finished must meet no
// descriptor of the run's own still held by a closing in the background: a lease asked then
// would tell of a holder.
TEST(ReplacementBatchSync, EveryReplacedFileIsClosedOnceTheReplacementsAreFinished) {
  FakeDataDirectory dir;
  // The count is taken before any pair is added, so handles the fixture itself may hold do not
  // affect the comparison.
  const std::size_t before = dir.fs.open_handles();
  // Each close is slowed by 50 ms, so a finish that returned without waiting for closings still
  // under way would leave the count above its starting value.
  dir.fs.hold_up_closes([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  dir.add_pairs(kGroup);
  dir.session.finish(kAnyAddress, kAnyAddress);
  EXPECT_EQ(dir.fs.open_handles(), before);
  EXPECT_EQ(dir.fs.count_calls("rename "), kGroup.size());
}

TEST(ReplacementBatchSwap, AFailedRenameLeavesItsDataFileWholeAndIsNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    std::string named;
  };
  const Case cases[] = {
      {"the first fails", {"A"}, "A"},
      {"one in the middle fails", {"B"}, "B"},
      {"the last fails", {"C"}, "C"},
      {"two fail: the first in the group's order is named", {"C", "A"}, "A"},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.add_pairs(kGroup);
    // Each failure is tied to one path, so two can be armed together. Arming C before A shows that
    // the name reported follows the group's order and not the order of arming.
    for (const std::string& base : c.failing) dir.fs.fail_next("rename", EIO, data_path(base));
    testing::Explained failure = explained_failure_of([&] { dir.session.finish(kAt, kAt); });
    EXPECT_EQ(failure.number, kDeviceError) << c.name << ": " << failure.detail;
    EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kAt)) << c.name;
    for (const std::string& base : kGroup) {
      // Every member is searched for, not just the expected one, so a message that named two files
      // would fail the test.
      bool named = failure.detail.find("C:\\DATA\\" + base + ".DAT") != std::string::npos;
      EXPECT_EQ(named, base == c.named) << c.name << ": " << failure.detail;
      bool failed = std::find(c.failing.begin(), c.failing.end(), base) != c.failing.end();
      EXPECT_EQ(dir.fs.bytes_of(data_path(base)), (failed ? "old " : "new ") + base) << c.name;
      // A failed one stays as it was: its companion waits beside it, whole.
      EXPECT_EQ(dir.fs.bytes_of(companion_path(base)),
                failed ? std::optional<std::string>("new " + base) : std::nullopt)
          << c.name << ": " << base;
    }
    // Failed members are not counted: when A and C both fail, 3 - 2 leaves 1.
    EXPECT_EQ(dir.session.replaced(), kGroup.size() - c.failing.size()) << c.name;
  }
}

// A group this large is swapped on several threads at once.
TEST(ReplacementBatchSwap, InALargeGroupTheFirstFailedInTheGroupsOrderIsNamed) {
  FakeDataDirectory dir;
  std::vector<std::string> bases;
  for (int i = 0; i < 100; ++i) bases.push_back("F" + std::to_string(i));
  dir.add_pairs(bases);
  // F80 is armed first and, with several threads at work, may also fail first. F10 was added
  // earlier, at index 10 against 80, so it is the one to be named.
  dir.fs.fail_next("rename", EIO, data_path("F80"));
  dir.fs.fail_next("rename", EIO, data_path("F10"));
  testing::Explained failure = explained_failure_of([&] { dir.session.finish(kAt, kAt); });
  EXPECT_NE(failure.detail.find("C:\\DATA\\F10.DAT"), std::string::npos) << failure.detail;
  for (const std::string& base : bases) {
    bool failed = base == "F10" || base == "F80";
    EXPECT_EQ(dir.fs.bytes_of(data_path(base)), (failed ? "old " : "new ") + base);
  }
  EXPECT_EQ(dir.session.replaced(), bases.size() - 2);
}

TEST(ReplacementBatchSwap, WhatAnotherProgramWroteIsKept) {
  struct Case {
    const char* name;
    std::function<void(FakeDataDirectory&)> meanwhile;  // to B.DAT, before the group completes
    std::string b_holds;
    std::vector<Bytes> changed;
  };
  const Case cases[] = {
      {"nothing happens", [](FakeDataDirectory&) {}, "new B", {}},
      {"written to while its companion waited",
       [](FakeDataDirectory& d) { d.fs.append_by_another(data_path("B"), "+theirs"); },
       "old B+theirs",
       {"B.DAT"}},
      {"replaced by another file while its companion waited",
       [](FakeDataDirectory& d) { d.fs.add_file(data_path("B"), "theirs"); },
       "theirs",
       {"B.DAT"}},
      {"written to at the moment of the rename",
       [](FakeDataDirectory& d) {
         // The write lands as the rename is being made, too late for a comparison done beforehand
         // to notice. Expecting "old B+theirs" under the name means the displaced file has to come
         // back with the other program's bytes in it.
         d.fs.before_rename_onto(data_path("B"),
                                 [&d] { d.fs.append_by_another(data_path("B"), "+theirs"); });
       },
       "old B+theirs",
       {"B.DAT"}},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.add_pairs(kGroup);
    // This relies on the three pairs still waiting after add_pairs; had the group already
    // completed, the change would reach the new file instead of the old one.
    c.meanwhile(dir);
    dir.session.finish(kAnyAddress, kAnyAddress);
    EXPECT_EQ(dir.fs.bytes_of(data_path("A")), "new A") << c.name;
    EXPECT_EQ(dir.fs.bytes_of(data_path("B")), c.b_holds) << c.name;
    EXPECT_EQ(dir.fs.bytes_of(data_path("C")), "new C") << c.name;
    for (const std::string& base : kGroup) {
      EXPECT_FALSE(dir.fs.exists(companion_path(base))) << c.name << ": " << base;
      // The directory index, which a name about to be opened trusts, says so too.
      EXPECT_FALSE(dir.drives.locate(kAnyAddress, base + ".NEW", Missing::kOpenTells).exists)
          << c.name << ": " << base;
      EXPECT_TRUE(dir.drives.locate(kAnyAddress, base + ".DAT", Missing::kOpenTells).exists)
          << c.name << ": " << base;
    }
    // A file that another program changed is reported by its leaf name and not raised as a
    // failure, so finish completes and the other two members are still replaced.
    EXPECT_EQ(dir.session.take_changed(), c.changed) << c.name;
    EXPECT_EQ(dir.session.replaced(), kGroup.size() - c.changed.size()) << c.name;
  }
}

TEST(ReplacementBatchSwap, AFileThatKeepsChangingAtEachPutBackRaises75) {
  FakeDataDirectory dir;
  dir.add_pairs(kGroup);
  // Another program holds B.DAT open and writes to it at every rename onto its name.
  os::Handle theirs = dir.fs.open(data_path("B"), {.access = os::OpenMode::Access::kReadWrite});
  // The hook arms itself again from inside its own call, so that later renames onto the name meet
  // a write too. It captures itself by reference and so must outlive the completing call.
  std::function<void()> write_again = [&] {
    dir.fs.write_at(theirs, "x", 1, 0);
    dir.fs.before_rename_onto(data_path("B"), write_again);
  };
  dir.fs.before_rename_onto(data_path("B"), write_again);
  testing::Explained failure = explained_failure_of([&] { dir.session.complete_waiting(kAt); });
  EXPECT_EQ(failure.number, kAccessRefused) << failure.detail;
  EXPECT_NE(failure.detail.find("C:\\DATA\\B.DAT"), std::string::npos) << failure.detail;
  // Each write puts "x" at offset 0, so "old B" becomes "xld B" however many times the hook has
  // run.
  EXPECT_EQ(dir.fs.bytes_of(data_path("B")), "xld B") << "the name holds the last copy";
  EXPECT_FALSE(dir.fs.exists(companion_path("B")));
  EXPECT_EQ(dir.fs.bytes_of(data_path("A")), "new A");
  EXPECT_EQ(dir.fs.bytes_of(data_path("C")), "new C");
}

// A limit of 72 open files leaves 8 beside the run's others: groups of 2, and up to 4
// replacements waiting for the check.
constexpr std::size_t kLowLimit = DescriptorBudget::kKeptForOthers + 8;

TEST(ReplacementBatchCheck, NothingChangesBeforeTheCheckBeforeTheFirstChange) {
  struct Case {
    const char* name;
    bool refuses;
  };
  const Case cases[] = {{"the check passes", false}, {"the check refuses", true}};
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.fs.set_open_file_limit(kLowLimit);
    ReplacementBatch batch(dir.fs, dir.drives);
    // The rest depends on this size: five pairs fill two groups and leave one over, and they
    // exceed the 4 that may wait, so the check cannot be put off until the closing call.
    ASSERT_EQ(batch.group_size(), 2u);
    // A value no correct run yields, so that a check that was never called is told apart from one
    // that saw 0 renames.
    std::size_t renamed_at_check = 99;
    batch.check_before_first_change(
        [&] {
          renamed_at_check = dir.fs.count_calls("rename ");
          if (c.refuses) throw Failure(kAccessRefused, kAt, "locked by another program");
        },
        [] { return false; });  // the table of locks is still being read
    const std::vector<std::string> bases = {"A", "B", "C", "D", "E"};
    for (const std::string& base : bases) dir.make_data_file(base, "old " + base);
    testing::Explained failure = explained_failure_of([&] {
      for (const std::string& base : bases) {
        batch.add(kAnyAddress, dir.prepare_pair(base, "new " + base));
      }
      // The fifth pair does not fill a group of 2, and it too must be in place once this call
      // returns. When the check refuses, the exception may leave the loop before this point.
      batch.sync_replaced_directories(kAnyAddress, kAnyAddress);
    });
    EXPECT_EQ(renamed_at_check, 0u) << c.name;
    EXPECT_EQ(failure.number, c.refuses ? kAccessRefused : 0) << c.name << ": " << failure.detail;
    for (const std::string& base : bases) {
      EXPECT_EQ(dir.fs.bytes_of(data_path(base)), (c.refuses ? "old " : "new ") + base) << c.name;
      // A refusal leaves no companion behind, unlike a failed sync or rename, after which the
      // companion stays beside its data file.
      EXPECT_FALSE(dir.fs.exists(companion_path(base))) << c.name << ": " << base;
    }
  }
}

}  // namespace
}  // namespace renumbra
