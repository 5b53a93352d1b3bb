/*
 * Checks how the limit on open files is divided between groups of replacements, replacements
 * awaiting their check and files prepared ahead, and that a session stays within its share. The
 * first two tests call descriptor_budget on a fake file system with a chosen limit and compare the
 * figures. The last one runs a real ReplacementSession under tight limits while the handles
 * reserved for other files are held open, so a budget too generous by a few handles shows up as a
 * failed open.
 */
#include "replace/descriptor_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "replace/fake_data_directory.h"
#include "support/failure_of.h"
#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::explained_failure_of;
using testing::FakeDataDirectory;
using testing::kAnyAddress;

constexpr std::size_t kOthers = DescriptorBudget::kKeptForOthers;
constexpr std::size_t kLargest = DescriptorBudget::kLargestGroup;

// With h handles beyond kOthers, h / 32 files are prepared ahead, at two handles each. The rest,
// r, gives groups of r / 4 and (r - 2) / 2 awaiting their check, all rounded down. For h = 32, one
// file ahead leaves r = 30, so groups of 7 and 14 waiting; for h = 31 none is ahead and the
// results are the same. Group size and waiting count never fall below 1, and each figure has an
// upper bound.
TEST(DescriptorBudget, TheGroupFollowsTheLimitOnOpenFiles) {
  constexpr std::size_t kAhead = DescriptorBudget::kMostAhead;
  struct Case {
    const char* name;
    std::optional<std::size_t> limit;
    std::size_t group_size;
    std::size_t most_awaiting_check;
    std::size_t most_ahead;
  };
  const Case cases[] = {
      {"no limit", std::nullopt, kLargest, 4 * kLargest, kAhead},
      {"below what the run's other files keep", 20, 1, 1, 0},
      {"just what the other files keep", kOthers, 1, 1, 0},
      // The waiting groups leave room for the next data file and its companion (2 handles).
      {"room for one group twice over", kOthers + 4, 1, 1, 0},
      {"room for two", kOthers + 8, 2, 3, 0},
      // A file prepared ahead holds two handles, taken from the groups'.
      {"too few to prepare one ahead", kOthers + 31, 7, 14, 0},
      {"enough to prepare one ahead", kOthers + 32, 7, 14, 1},
      // A file prepared ahead for each 32 handles: 30 under the common limit of 1,024.
      {"a common limit", 1024, (1024 - kOthers - 2 * 30) / 4, (1024 - kOthers - 2 * 30 - 2) / 2,
       30},
      // 4,367 handles: 136 files ahead leave 4,095 for the groups.
      {"a group short of the largest", kOthers + 4367, kLargest - 1, (4 * kLargest - 3) / 2, 136},
      {"room for the largest group", kOthers + 4368, kLargest, 2 * kLargest - 1, 136},
      {"one short of every file ahead", kOthers + 32 * kAhead - 1, kLargest, 4 * kLargest,
       kAhead - 1},
      {"every file ahead", kOthers + 32 * kAhead, kLargest, 4 * kLargest, kAhead},
      {"a high limit", 1 << 20, kLargest, 4 * kLargest, kAhead},
  };
  for (const Case& c : cases) {
    testing::FakeFileSystem fs;
    fs.set_open_file_limit(c.limit);
    DescriptorBudget budget = descriptor_budget(fs);
    EXPECT_EQ(budget.group_size, c.group_size) << c.name;
    EXPECT_EQ(budget.most_awaiting_check, c.most_awaiting_check) << c.name;
    EXPECT_EQ(budget.most_ahead, c.most_ahead) << c.name;
  }
}

// A limit that the run may raise itself is raised as far as the run can use, and no further.
TEST(DescriptorBudget, ALimitTheRunMayRaiseIsRaisedToWhatItCanUse) {
  constexpr std::size_t kWhole = DescriptorBudget::kWholeBudgetLimit;
  const struct {
    const char* name;
    std::size_t limit;
    std::size_t highest;  // what the run may raise it to
    std::size_t raised;
  } cases[] = {
      {"may not be raised", 1024, 1024, 1024},
      {"raised part of the way", 1024, 2048, 2048},
      {"raised to what the run can use", 1024, 1 << 20, kWhole},
      {"already higher", 1 << 20, 1 << 20, 1 << 20},
  };
  for (const auto& c : cases) {
    testing::FakeFileSystem fs;
    fs.set_open_file_limit(c.limit, c.highest);
    testing::FakeFileSystem expected;
    expected.set_open_file_limit(c.raised);
    DescriptorBudget budget = descriptor_budget(fs);
    // The expected figures come from a second file system whose limit already stands at the raised
    // value, so the test holds whatever the division itself is. A limit that is already higher
    // must stay where it is, not be lowered.
    DescriptorBudget under_raised = descriptor_budget(expected);
    EXPECT_EQ(fs.open_file_limit(), c.raised) << c.name;
    EXPECT_EQ(budget.group_size, under_raised.group_size) << c.name;
    EXPECT_EQ(budget.most_ahead, under_raised.most_ahead) << c.name;
  }
  // Shows that kWholeBudgetLimit is enough: starting from 1,024, the raised limit yields both the
  // largest group and the most files ahead.
  testing::FakeFileSystem fs;
  fs.set_open_file_limit(1024, 1 << 20);
  DescriptorBudget budget = descriptor_budget(fs);
  EXPECT_EQ(budget.group_size, DescriptorBudget::kLargestGroup);
  EXPECT_EQ(budget.most_ahead, DescriptorBudget::kMostAhead);
}

// The run's other files, which the budget keeps handles for, open all along.
std::vector<os::Handle> open_others(testing::FakeFileSystem& fs) {
  std::vector<os::Handle> others;
  for (std::size_t i = 0; i < kOthers; ++i) {
    std::string path = FakeDataDirectory::path("OTHER" + std::to_string(i));
    others.push_back(fs.open(path, {.access = os::OpenMode::Access::kWrite,
                                    .create = os::OpenMode::Create::kIfMissing}));
  }
  return others;
}

TEST(DescriptorBudget, ARunUnderALowLimitNeverRunsOutOfHandles) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::size_t group_size;
  };
  const Case cases[] = {
      {"groups of one", kOthers + 4, 1},
      {"groups of two", kOthers + 8, 2},
      {"groups of five", kOthers + 20, 5},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.fs.set_open_file_limit(c.limit);
    std::vector<os::Handle> others = open_others(dir.fs);
    // A session of the test's own, made after the limit is set; the one inside FakeDataDirectory
    // was constructed before that.
    ReplacementSession session(dir.fs, dir.drives);
    EXPECT_EQ(session.group_size(), c.group_size) << c.name;
    std::vector<std::string> bases;
    // Three full groups and one file over, which only finish can replace: with groups of five, 16
    // files, of which 15 are replaced before finish.
    for (std::size_t i = 0; i < 3 * c.group_size + 1; ++i) bases.push_back("F" + std::to_string(i));
    testing::Explained failure = explained_failure_of([&] {
      for (std::size_t added = 1; added <= bases.size(); ++added) {
        const std::string& base = bases[added - 1];
        dir.make_data_file(base, "old " + base);
        session.add(kAnyAddress, dir.prepare_pair(base, "new " + base));
        // A group is replaced as soon as it is full, not before.
        EXPECT_EQ(session.replaced(), added / c.group_size * c.group_size)
            << c.name << ": after " << base;
      }
      session.finish(kAnyAddress, kAnyAddress);
    });
    EXPECT_EQ(failure.number, 0) << c.name << ": " << failure.detail;
    EXPECT_EQ(session.replaced(), bases.size()) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
