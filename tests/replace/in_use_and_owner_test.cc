#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/commands/interpreter.h"
#include "replace/data_file_checks.h"
#include "replace/fake_data_directory.h"
#include "support/failure_of.h"

namespace renumbra {
namespace {

using testing::explained_failure_of;
using testing::FakeDataDirectory;
constexpr auto data_path = &FakeDataDirectory::data_path;
using testing::kAnyAddress;

constexpr ErrorAddress kInUse{670};
constexpr ErrorAddress kOwner{680};
const std::vector<std::string> kGroup = {"A", "B", "C"};
const Bytes kNewFile = "LISTING.TXT";

NameWalk data_files() {
  return [](const std::function<void(const Bytes&)>& visit) {
    for (const std::string& base : kGroup) visit(base + ".DAT");
  };
}

// A file this run made beside the data files: it has the owner and group a new file gets.
void make_new_file(FakeDataDirectory& dir) {
  dir.fs.open(FakeDataDirectory::path(kNewFile),
              {.access = os::OpenMode::Access::kWrite, .create = os::OpenMode::Create::kOnlyNew});
}

enum class Way {
  kAtOnce,         // check_in_use: all of it at once
  kChecked,        // check: the locks as soon as the table of them is at hand
  kLocksReadLate,  // check while the table of locks is still being read
  kAsListed,       // check, on what the listing looked up, as a run does
  kAsListedLocksReadLate
};
constexpr Way kChecks[] = {Way::kChecked, Way::kLocksReadLate, Way::kAsListed,
                           Way::kAsListedLocksReadLate};
constexpr Way kWays[] = {Way::kAtOnce, Way::kChecked, Way::kLocksReadLate, Way::kAsListed,
                         Way::kAsListedLocksReadLate};

const char* shown(Way way) {
  switch (way) {
    case Way::kAtOnce:
      return ", checked at once";
    case Way::kChecked:
      return ", checked";
    case Way::kLocksReadLate:
      return ", the table of locks read late";
    case Way::kAsListed:
      return ", checked as listed";
    case Way::kAsListedLocksReadLate:
      return ", checked as listed, the table of locks read late";
  }
  return "";
}

constexpr ReplacementSession::CheckAddresses kAddresses{kInUse, ErrorAddress::kUnreplaceable,
                                                        kOwner};

bool locks_read_late(Way way) {
  return way == Way::kLocksReadLate || way == Way::kAsListedLocksReadLate;
}

// The checks before any change, made the given way.
void check(FakeDataDirectory& dir, Way way, const NameWalk& names) {
  if (way == Way::kAtOnce) return dir.session.check_in_use(kInUse, names);
  if (way == Way::kAsListed || way == Way::kAsListedLocksReadLate) {
    Interpreter interpreter(dir.drives, dir.fs);
    interpreter.run_command(kAnyAddress, "dir *.dat > " + kNewFile,
                            dir.session.check_as_listed(kAddresses, "*.DAT", kNewFile));
  }
  dir.session.check(kAddresses, "*.DAT", kNewFile);
}

// What a run does: lock, check, then replace every data file.
void run(FakeDataDirectory& dir, Way way) {
  struct Release {
    testing::FakeFileSystem& fs;
    ~Release() { fs.release_lock_table(); }
  } release{dir.fs};
  if (locks_read_late(way)) dir.fs.delay_lock_table();
  dir.session.lock(kAnyAddress);
  check(dir, way, data_files());
  for (const std::string& base : kGroup) dir.add_pair(base, "new " + base);
  dir.fs.release_lock_table();
  dir.session.finish(kAnyAddress, kAnyAddress);
}

void expect_unchanged(FakeDataDirectory& dir, const std::string& name) {
  EXPECT_EQ(dir.fs.count_calls("rename "), 0u) << name;
  for (const std::string& base : kGroup) {
    EXPECT_EQ(dir.fs.bytes_of(data_path(base)), "old " + base) << name;
    EXPECT_FALSE(dir.fs.exists(FakeDataDirectory::path(base + ".NEW"))) << name << ": " << base;
  }
}

TEST(DataFileChecks, AFileAnotherProgramHoldsIsRefusedBeforeAnyChange) {
  struct Case {
    const char* name;
    std::function<void(FakeDataDirectory&)> hold;  // B.DAT, by another program
    std::string who;
  };
  const Case cases[] = {
      {"held open", [](FakeDataDirectory& d) { d.fs.hold_open_by_another(data_path("B"), "4242"); },
       "pid 4242, program-4242, open"},
      {"locked", [](FakeDataDirectory& d) { d.fs.lock_by_another(data_path("B"), "4343"); },
       "pid 4343, program-4343, FLOCK lock"},
      {"held by a process the kernel does not name",
       [](FakeDataDirectory& d) { d.fs.hold_open_by_another(data_path("B"), "-1"); },
       "a process whose pid the kernel does not tell, open"},
  };
  for (const Case& c : cases) {
    for (Way way : kWays) {
      std::string name = std::string(c.name) + shown(way);
      FakeDataDirectory dir;
      for (const std::string& base : kGroup) dir.make_data_file(base, "old " + base);
      make_new_file(dir);
      c.hold(dir);
      testing::Explained failure = explained_failure_of([&] { run(dir, way); });
      EXPECT_EQ(failure.number, kAccessRefused) << name << ": " << failure.detail;
      EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kInUse)) << name;
      EXPECT_NE(failure.detail.find("C:\\DATA\\B.DAT is in use by another program (" + c.who + ")"),
                std::string::npos)
          << name << ": " << failure.detail;
      expect_unchanged(dir, name);
    }
  }
}

TEST(DataFileChecks, AFileHeldByAProcessNoTableShowsIsRefusedBeforeAnyChange) {
  for (Way way : kWays) {
    std::string name = std::string("held unseen") + shown(way);
    FakeDataDirectory dir;
    for (const std::string& base : kGroup) dir.make_data_file(base, "old " + base);
    make_new_file(dir);
    dir.fs.hold_open_unseen(data_path("B"));
    testing::Explained failure = explained_failure_of([&] { run(dir, way); });
    EXPECT_EQ(failure.number, kAccessRefused) << name << ": " << failure.detail;
    EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kInUse)) << name;
    EXPECT_NE(failure.detail.find("C:\\DATA\\B.DAT is held open by another program that cannot "
                                  "be seen from here"),
              std::string::npos)
        << name << ": " << failure.detail;
    expect_unchanged(dir, name);
  }
}

// The system is asked about many files at once; what is told is what the first file in the
// listing's order calls for, as when they were asked one at a time.
TEST(DataFileChecks, AmongManyFilesWhatTheFirstInOrderCallsForIsTold) {
  constexpr int kFiles = 600;
  struct Case {
    const char* name;
    std::vector<int> held_unseen;
    int failing;  // the open of this file to ask fails with EIO; -1: none
    std::string told;
  };
  const Case cases[] = {
      {"two held", {130, 470}, -1, "F230.DAT is held open by another program"},
      {"held before a failure to ask", {130}, 200, "F230.DAT is held open by another program"},
      {"a failure to ask before one held", {470}, 200, "device error: fake C:\\DATA\\F300.DAT"},
  };
  auto base = [](int i) { return "F" + std::to_string(100 + i); };
  for (const Case& c : cases) {
    // As a restore checks the names it puts back, and as a run checks its listing, with the
    // table of locks at hand or not yet.
    for (Way way : kWays) {
      std::string name = c.name + std::string(shown(way));
      FakeDataDirectory dir;
      struct Release {
        testing::FakeFileSystem& fs;
        ~Release() { fs.release_lock_table(); }
      } release{dir.fs};
      for (int i = 0; i < kFiles; ++i) dir.make_data_file(base(i), "old");
      make_new_file(dir);
      for (int i : c.held_unseen) dir.fs.hold_open_unseen(data_path(base(i)));
      if (c.failing >= 0) dir.fs.fail_next("open", EIO, data_path(base(c.failing)));
      if (locks_read_late(way)) dir.fs.delay_lock_table();
      dir.session.lock(kAnyAddress);
      NameWalk names = [&](const std::function<void(const Bytes&)>& visit) {
        for (int i = 0; i < kFiles; ++i) visit(base(i) + ".DAT");
      };
      testing::Explained failure = explained_failure_of([&] {
        check(dir, way, names);
        if (way == Way::kAtOnce) return;
        // A holder no table shows waits for the table of locks, which may still be read: the
        // refusal then comes just before the first change.
        dir.fs.release_lock_table();
        dir.session.finish(kAnyAddress, kAnyAddress);
      });
      EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kInUse))
          << name << ": " << failure.detail;
      EXPECT_NE(failure.detail.find(c.told), std::string::npos) << name << ": " << failure.detail;
    }
  }
}

// Only what a listing of the data files shows counts: another file held open beside them is
// no obstacle.
TEST(DataFileChecks, AFileHeldElsewhereIsNoObstacle) {
  for (const char* other : {"OTHER.TXT", "longer-name.dat"}) {
    FakeDataDirectory dir;
    for (const std::string& base : kGroup) dir.make_data_file(base, "old " + base);
    dir.fs.add_file(FakeDataDirectory::path(other), "not listed");
    dir.fs.hold_open_by_another(FakeDataDirectory::path(other), "4242");
    make_new_file(dir);
    EXPECT_EQ(explained_failure_of([&] { run(dir, Way::kChecked); }).detail, "") << other;
    EXPECT_EQ(dir.session.replaced(), kGroup.size()) << other;
  }
}

// Where the system cannot tell whether another program holds a data file open as it is replaced,
// the table of processes at the end shows a program that holds the replaced file open for
// writing since: what it writes from then on is lost to the data file, and the run says so.
TEST(DataFileChecks, AWriterOfAReplacedFileIsToldWhereTheSystemCouldNotTell) {
  constexpr ErrorAddress kLate{870};
  struct Case {
    const char* name;
    void (testing::FakeFileSystem::*hold)(const std::string&, const std::string&);
    const char* told;  // empty: nothing is
  };
  const Case cases[] = {
      {"a writer", &testing::FakeFileSystem::hold_open_for_writing_by_another,
       "C:\\DATA\\B.DAT was replaced while another program (pid 77, program-77) held it open "
       "for writing"},
      {"a reader", &testing::FakeFileSystem::hold_open_by_another, ""},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    for (const std::string& base : kGroup) dir.make_data_file(base, "old " + base);
    make_new_file(dir);
    dir.fs.set_open_elsewhere_told(false);
    dir.fs.before_rename_onto(data_path("B"), [&] { (dir.fs.*c.hold)(data_path("B"), "77"); });
    dir.session.lock(kAnyAddress);
    dir.session.check({kInUse, ErrorAddress::kUnreplaceable, kOwner}, "*.DAT", kNewFile);
    for (const std::string& base : kGroup) dir.add_pair(base, "new " + base);
    testing::Explained failure =
        explained_failure_of([&] { dir.session.finish(kAnyAddress, kLate); });
    if (*c.told == '\0') {
      EXPECT_EQ(failure.number, 0) << c.name << ": " << failure.detail;
    } else {
      EXPECT_EQ(failure.number, kAccessRefused) << c.name << ": " << failure.detail;
      EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kLate)) << c.name;
      EXPECT_NE(failure.detail.find(c.told), std::string::npos) << c.name << ": " << failure.detail;
    }
    EXPECT_EQ(dir.session.replaced(), kGroup.size()) << c.name;
  }
}

TEST(DataFileChecks, AnOwnerAReplacementCannotBeGivenIsRefusedBeforeAnyChange) {
  // The data files belong to user 1000 and group 1000.
  struct Case {
    const char* name;
    std::uint32_t user;
    std::vector<std::uint32_t> groups;  // the first is a new file's
    bool privileged;
    bool refused;
  };
  const Case cases[] = {
      {"the owner, in the file's group", 1000, {1000}, false, false},
      {"another user", 2000, {2000}, false, true},
      {"another user who is a member of the file's group", 2000, {2000, 1000}, false, true},
      {"another user, privileged", 2000, {2000}, true, false},
      {"the owner, the file's group among others", 1000, {3000, 1000}, false, false},
      {"the owner, not in the file's group", 1000, {3000}, false, true},
  };
  for (const Case& c : cases) {
    for (Way way : {Way::kChecked, Way::kAsListed}) {
      std::string name = c.name + std::string(shown(way));
      FakeDataDirectory dir;
      for (const std::string& base : kGroup) dir.make_data_file(base, "old " + base);
      dir.fs.set_user(c.user, c.groups, c.privileged);
      make_new_file(dir);
      testing::Explained failure = explained_failure_of([&] { run(dir, way); });
      if (!c.refused) {
        EXPECT_EQ(failure.detail, "") << name;
        EXPECT_EQ(dir.session.replaced(), kGroup.size()) << name;
        continue;
      }
      EXPECT_EQ(failure.number, kAccessRefused) << name << ": " << failure.detail;
      EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kOwner)) << name;
      EXPECT_NE(failure.detail.find("C:\\DATA\\A.DAT belongs to user 1000 and group 1000, "
                                    "which this user (" +
                                    std::to_string(c.user) + ")"),
                std::string::npos)
          << name << ": " << failure.detail;
      expect_unchanged(dir, name);
    }
  }
}

// One look at each file serves the three checks, and what is told does not depend on where the
// files lie: a file in use, then one no one may replace, then an owner this user cannot give.
TEST(DataFileChecks, TheChecksAreToldInTheirOrderWhereverTheFilesLie) {
  struct Case {
    const char* name;
    const char* read_only;  // no write bit for anyone
    const char* held;       // open in another program
    const char* unseen;     // open in another program that no table shows
    std::uint32_t user;     // the files belong to 1000
    ErrorAddress told_at;
    std::string told;
  };
  const Case cases[] = {
      {"read-only after a foreign owner", "C", "", "", 2000, ErrorAddress::kUnreplaceable,
       "C:\\DATA\\C.DAT"},
      {"held after a read-only file", "A", "C", "", 1000, kInUse, "C:\\DATA\\C.DAT is in use"},
      {"held after a foreign owner", "", "C", "", 2000, kInUse, "C:\\DATA\\C.DAT is in use"},
      // Its refusal waits for the table of locks where that is still read, and still comes first.
      {"held unseen after a read-only file", "A", "", "C", 1000, kInUse,
       "C:\\DATA\\C.DAT is held open by another program that cannot be seen"},
      {"held unseen after a foreign owner", "", "", "C", 2000, kInUse,
       "C:\\DATA\\C.DAT is held open by another program that cannot be seen"},
  };
  for (const Case& c : cases) {
    for (Way way : kChecks) {
      std::string name = c.name + std::string(shown(way));
      FakeDataDirectory dir;
      for (const std::string& base : kGroup) {
        dir.make_data_file(base, "old " + base, base == c.read_only ? 0444 : 0644);
      }
      if (*c.held) dir.fs.hold_open_by_another(data_path(c.held), "4242");
      if (*c.unseen) dir.fs.hold_open_unseen(data_path(c.unseen));
      dir.fs.set_user(c.user, {c.user}, false);
      make_new_file(dir);
      testing::Explained failure = explained_failure_of([&] { run(dir, way); });
      EXPECT_EQ(failure.number, kAccessRefused) << name << ": " << failure.detail;
      EXPECT_EQ(failure.address, static_cast<std::uint32_t>(c.told_at))
          << name << ": " << failure.detail;
      EXPECT_NE(failure.detail.find(c.told), std::string::npos) << name << ": " << failure.detail;
      expect_unchanged(dir, name);
    }
  }
}

// A run looks each data file up once: the checks take what the listing looked up. Where that
// cannot serve, they look again themselves and tell what they would have told: a file of two
// names (only a backup folder taken up after the listing may own the second), and the owners
// where the listing's own file is kept in memory (a dry run).
TEST(DataFileChecks, TheChecksTakeWhatTheListingLookedUp) {
  struct Case {
    const char* name;
    bool second_name;     // B.DAT has a second name elsewhere
    bool in_memory;       // the listing is kept in memory
    bool privileged;      // no owner need be checked
    std::size_t looks;    // at each data file
    const char* refusal;  // empty: none
  };
  const Case cases[] = {
      {"as a run", false, false, false, 1, ""},
      {"as a run, privileged", false, false, true, 1, ""},
      {"a file of two names", true, false, true, 2, "C:\\DATA\\B.DAT has 2 names (hard links)"},
      {"in memory", false, true, false, 2, ""},
      {"in memory, privileged", false, true, true, 1, ""},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    for (const std::string& base : kGroup) dir.make_data_file(base, "old " + base);
    if (c.second_name) dir.fs.link(data_path("B"), FakeDataDirectory::path("ELSEWHERE"));
    dir.fs.set_user(1000, {1000}, c.privileged);
    dir.session.lock(kAnyAddress);
    testing::Explained failure = explained_failure_of([&] {
      Interpreter interpreter(dir.drives, dir.fs);
      if (c.in_memory) interpreter.keep_outputs_in_memory();
      interpreter.run_command(kAnyAddress, "dir *.dat > " + kNewFile,
                              dir.session.check_as_listed(kAddresses, "*.DAT", kNewFile));
      dir.session.check(kAddresses, "*.DAT", kNewFile);
    });
    if (*c.refusal == '\0') {
      EXPECT_EQ(failure.detail, "") << c.name;
    } else {
      EXPECT_EQ(failure.address, static_cast<std::uint32_t>(ErrorAddress::kUnreplaceable))
          << c.name << ": " << failure.detail;
      EXPECT_NE(failure.detail.find(c.refusal), std::string::npos)
          << c.name << ": " << failure.detail;
    }
    for (const std::string& base : kGroup) {
      EXPECT_EQ(dir.fs.count_calls("look_up " + data_path(base)), c.looks)
          << c.name << ": " << base;
    }
  }
}

}  // namespace
}  // namespace renumbra
