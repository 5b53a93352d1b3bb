/*
 * Tests that a session told to keep originals has each old file in its backup folder before a new
 * one is renamed over it. Each test turns keeping on before it adds pairs of old and new files,
 * then completes the group and inspects the fake directory. The final files cannot show in what
 * order things were done, so the first test also reads the log of calls.
 */
#include "replace/backup_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "replace/fake_data_directory.h"
#include "support/failure_of.h"

namespace renumbra {
namespace {

using testing::calls_before_first_rename;
using testing::explained_failure_of;
using testing::FakeDataDirectory;
// A using-declaration at namespace scope cannot name a class member, so a pointer to the static
// function gives the short name.
constexpr auto data_path = &FakeDataDirectory::data_path;
using testing::kAnyAddress;

// Only keep_originals gets this address, while finish and complete_waiting get kAnyAddress. A
// failure that carries it therefore comes from keeping an original.
constexpr ErrorAddress kKeep{860};
const std::vector<std::string> kGroup = {"A", "B", "C"};

// The data files the session's backup folder keeps, sorted.
std::vector<std::string> kept_in(FakeDataDirectory& dir) {
  // The folder name is dereferenced below, so a group must have made the folder before this is
  // called.
  std::vector<std::string> kept;
  for (const std::string& name :
       dir.fs.directory_names(FakeDataDirectory::path(*dir.session.backup_folder()))) {
    // The length is tested first: for a name under four characters size() - 4 would wrap round and
    // compare would throw out_of_range.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DAT") == 0) kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// How many renames onto a data file were made (the manifest's own are not counted).
std::size_t data_files_renamed(FakeDataDirectory& dir) {
  std::vector<std::string> calls = dir.fs.calls();
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& c) {
    return c.starts_with("rename ") && c.ends_with(".DAT");
  }));
}

// The backup folder's host path; empty before it is made.
std::string folder_of(FakeDataDirectory& dir) {
  std::optional<std::string> name = dir.session.backup_folder();
  return name ? FakeDataDirectory::path(*name) : "";
}

// The last of `calls` that satisfies `wanted`; -1 when none does.
long last_of(const std::vector<std::string>& calls,
             const std::function<bool(const std::string&)>& wanted) {
  // The index is unsigned, so it is tested before it is decremented: the body sees the last index
  // down to 0, and an empty list is never entered.
  for (std::size_t i = calls.size(); i-- > 0;) {
    if (wanted(calls[i])) return static_cast<long>(i);
  }
  return -1;
}

TEST(BackupFolder, EveryOriginalIsKeptAndTheFolderSyncedBeforeTheFirstRename) {
  struct Case {
    const char* name;
    int link_fails_with;  // 0: every link is made
  };
  const Case cases[] = {
      {"each original gets a second name", 0},
      {"no hard links across file systems: copies", EXDEV},
      {"too many names for one file: copies", EMLINK},
      {"a second name not permitted: copies", EPERM},
      {"a file system without hard links: copies", EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.session.keep_originals(kKeep, Renumbering{300, 400});
    if (c.link_fails_with != 0) {
      // One failure is queued for each file of the group; with fewer, the remaining originals
      // would be linked and their copies never tested.
      for (std::size_t i = 0; i < kGroup.size(); ++i) dir.fs.fail_next("link", c.link_fails_with);
    }
    for (const std::string& base : kGroup) {
      // The mode is checked on the kept file below: a second name shares it, but a copy must be
      // given it.
      dir.make_data_file(base, "old " + base, 0640);
      dir.add_pair(base, "new " + base);
    }
    testing::Explained failure =
        explained_failure_of([&] { dir.session.finish(kAnyAddress, kAnyAddress); });
    ASSERT_EQ(failure.detail, "") << c.name;
    std::string folder = folder_of(dir);
    ASSERT_FALSE(folder.empty()) << c.name;
    // Only calls ahead of the first rename are searched, so a link or sync made too late cannot
    // satisfy the checks.
    std::vector<std::string> before = calls_before_first_rename(dir.fs);
    long folder_synced =
        last_of(before, [&](const std::string& call) { return call == "sync " + folder; });
    for (const std::string& base : kGroup) {
      std::string kept = folder + "/" + base + ".DAT";
      // With a link this holds because the rename gives the data file's name to another file,
      // while the kept name still leads to the old one.
      EXPECT_EQ(dir.fs.bytes_of(kept), "old " + base) << c.name;
      EXPECT_EQ(dir.fs.mode_of(kept), 0640u) << c.name << ": " << base;
      EXPECT_EQ(dir.fs.bytes_of(data_path(base)), "new " + base) << c.name;
      // Its second name, or the sync of its copy.
      std::string made =
          c.link_fails_with == 0 ? "link " + data_path(base) + " " + kept : "sync " + kept;
      long kept_at = last_of(before, [&](const std::string& call) { return call == made; });
      // Needed beside the order check: were the original never kept, kept_at would be -1 and any
      // folder sync would count as later.
      EXPECT_NE(kept_at, -1) << c.name << ": no \"" << made << "\" before the first rename";
      // A folder sync ahead of the link or copy would not cover that entry, so the last sync must
      // follow every one of them.
      EXPECT_GT(folder_synced, kept_at)
          << c.name << ": the folder is not synced after " << base << " is kept";
    }
  }
}

TEST(BackupFolder, AnOriginalThatCannotBeKeptStopsItsGroup) {
  struct Case {
    const char* name;
    std::function<void(FakeDataDirectory&, const std::string& folder)> fault;
  };
  const Case cases[] = {
      {"the first second name fails",
       [](FakeDataDirectory& d, const std::string&) { d.fs.fail_next("link", EIO); }},
      {"a later second name fails",
       [](FakeDataDirectory& d, const std::string& folder) {
         // C is the later file of its group, so B may already have its second name, which must
         // then be taken away again.
         d.fs.fail_next("link", EIO, folder + "/C.DAT");
       }},
      {"the copy fails",
       [](FakeDataDirectory& d, const std::string& folder) {
         // EXDEV makes the session copy instead of link, so that the open of B's copy is reached
         // and can fail.
         d.fs.fail_next("link", EXDEV);
         d.fs.fail_next("open", EIO, folder + "/B.DAT");
       }},
      {"the folder's sync fails",
       [](FakeDataDirectory& d, const std::string& folder) {
         d.fs.fail_next("sync", EIO, folder);
       }},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.session.keep_originals(kKeep, Renumbering{300, 400});
    // A first group makes the folder.
    dir.add_pairs({"A"});
    // Completing A's group first makes the folder, whose path the faults need. No fault is armed
    // until it is over, so a fault can strike only B and C.
    dir.session.complete_waiting(kAnyAddress);
    std::string folder = folder_of(dir);
    ASSERT_FALSE(folder.empty()) << c.name;
    dir.add_pairs({"B", "C"});
    c.fault(dir, folder);
    testing::Explained failure =
        explained_failure_of([&] { dir.session.complete_waiting(kAnyAddress); });
    EXPECT_EQ(failure.number, kDeviceError) << c.name << ": " << failure.detail;
    EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kKeep)) << c.name;
    // The one rename is A's, from the first group. The second group is all or nothing: an original
    // kept before the fault does not let its own file be replaced.
    EXPECT_EQ(data_files_renamed(dir), 1u) << c.name << ": only A.DAT is replaced";
    EXPECT_EQ(dir.fs.bytes_of(data_path("B")), "old B") << c.name;
    EXPECT_EQ(dir.fs.bytes_of(data_path("C")), "old C") << c.name;
    // None of the group is left with a second name in the folder.
    EXPECT_EQ(kept_in(dir), std::vector<std::string>{"A.DAT"}) << c.name;
  }
}

TEST(BackupFolder, AnOriginalChangedMeanwhileIsNotKept) {
  FakeDataDirectory dir;
  dir.session.keep_originals(kKeep, Renumbering{300, 400});
  dir.add_pairs(kGroup);
  // The bytes arrive after the pair was made, so replacing B would lose them. B is left alone and,
  // as nothing replaces it, not kept either; A and C of the same group go on, and finish raises
  // nothing.
  dir.fs.append_by_another(data_path("B"), "+theirs");
  dir.session.finish(kAnyAddress, kAnyAddress);
  EXPECT_EQ(dir.fs.bytes_of(data_path("B")), "old B+theirs");
  EXPECT_EQ(kept_in(dir), (std::vector<std::string>{"A.DAT", "C.DAT"}));
}

}  // namespace
}  // namespace renumbra
