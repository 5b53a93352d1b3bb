#include "replace/disk_room.h"

#include <gtest/gtest.h>

#include <cstdint>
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

constexpr ErrorAddress kAt{735};
constexpr std::uint64_t kBlock = 4096;

TEST(DiskRoom, ACompanionTakesWholeBlocksAndTheSpareRoom) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> free;
    std::uint64_t length;
    bool taken;
  };
  const Case cases[] = {
      {"one byte takes a block", kBlock + DiskRoom::kSpareRoom, 1, true},
      {"a block short of that", DiskRoom::kSpareRoom, 1, false},
      {"a byte short", kBlock + DiskRoom::kSpareRoom - 1, 1, false},
      {"one byte more than a block takes two", 2 * kBlock + DiskRoom::kSpareRoom - 1, kBlock + 1,
       false},
      {"an empty companion needs the spare room alone", DiskRoom::kSpareRoom, 0, true},
      {"a file system that does not tell has room", std::nullopt, 1 << 30, true},
  };
  for (const Case& c : cases) {
    testing::FakeFileSystem fs;
    fs.set_free_space(c.free, kBlock);
    DiskRoom room(fs);
    EXPECT_EQ(room.take("/", c.length), c.taken) << c.name;
    EXPECT_EQ(room.shortfall("/", c.length).has_value(), !c.taken) << c.name;
  }
}

TEST(DiskRoom, CompanionsTakenSinceTheDiskWasAskedCount) {
  testing::FakeFileSystem fs;
  fs.set_free_space(3 * kBlock + DiskRoom::kSpareRoom, kBlock);
  DiskRoom room(fs);
  EXPECT_TRUE(room.take("/", kBlock));
  fs.add_file("/A.NEW", std::string(kBlock, 'a'));
  EXPECT_TRUE(room.take("/", kBlock));
  fs.add_file("/B.NEW", std::string(kBlock, 'b'));
  EXPECT_FALSE(room.take("/", 2 * kBlock)) << "two blocks taken of three";
  std::optional<DiskRoom::Shortfall> lacking = room.shortfall("/", 2 * kBlock);
  ASSERT_TRUE(lacking);
  EXPECT_EQ(lacking->needed, 2 * kBlock + DiskRoom::kSpareRoom);
  EXPECT_EQ(lacking->available, kBlock + DiskRoom::kSpareRoom);
}

// A helper's companion may take only what the first look showed, less what was taken since:
// companions under way elsewhere are not on the disk yet, so a later look would count their room
// twice. The run's own thread, which makes room once none is under way, asks again.
TEST(DiskRoom, OnlyTheFirstLookIsAskedForWhereOthersWriteMeanwhile) {
  testing::FakeFileSystem fs;
  fs.set_free_space(2 * kBlock + DiskRoom::kSpareRoom, kBlock);
  DiskRoom room(fs);
  EXPECT_TRUE(room.take("/", kBlock, DiskRoom::Look::kFirstOnly)) << "the first look";
  // Another companion's block is taken but not written yet: the disk still shows it free.
  EXPECT_TRUE(room.take("/", kBlock, DiskRoom::Look::kFirstOnly));
  EXPECT_FALSE(room.take("/", kBlock, DiskRoom::Look::kFirstOnly)) << "two blocks of two taken";
  EXPECT_FALSE(room.take("/", kBlock, DiskRoom::Look::kFirstOnly)) << "after a refusal, too";
  fs.set_free_space(4 * kBlock + DiskRoom::kSpareRoom, kBlock);
  EXPECT_FALSE(room.take("/", kBlock, DiskRoom::Look::kFirstOnly)) << "the disk is not asked";
  EXPECT_TRUE(room.take("/", kBlock)) << "asked again";
  EXPECT_TRUE(room.take("/", kBlock, DiskRoom::Look::kFirstOnly)) << "what that look showed";
}

// Data files of 50 blocks each: a companion needs 50 blocks and the spare room.
const std::string kLarge(50 * kBlock, 'o');
constexpr std::uint64_t kNeeded = 50 * kBlock + DiskRoom::kSpareRoom;

TEST(ReplacementSessionRoom, NoRoomRaises61BeforeTheCompanionIsWritten) {
  struct Case {
    const char* name;
    bool waiting;  // A.DAT's replacement waits when B.NEW is to be made
    std::uint64_t free;
  };
  const Case cases[] = {
      {"no room, nothing waiting", false, kNeeded - 1},
      {"no room even once the waiting group is replaced", true, kNeeded - 50 * kBlock - 1},
  };
  for (const Case& c : cases) {
    FakeDataDirectory dir;
    dir.make_data_file("A", kLarge);
    dir.make_data_file("B", kLarge);
    if (c.waiting) dir.add_pair("A", "new A");
    dir.fs.set_free_space(c.free, kBlock);
    testing::Explained failure = explained_failure_of([&] {
      dir.session.make_room(kAt, dir.where("B.NEW"), kLarge.size());
      dir.add_pair("B", "new B");
    });
    EXPECT_EQ(failure.number, kDiskFull) << c.name << ": " << failure.detail;
    EXPECT_EQ(failure.address, static_cast<std::uint32_t>(kAt)) << c.name;
    EXPECT_NE(failure.detail.find("C:\\DATA\\B.NEW needs " + std::to_string(kNeeded)),
              std::string::npos)
        << c.name << ": " << failure.detail;
    EXPECT_EQ(dir.fs.count_calls("open " + FakeDataDirectory::path("B.NEW")), 0u) << c.name;
    EXPECT_EQ(dir.fs.bytes_of(FakeDataDirectory::path("B.DAT")), kLarge) << c.name;
    if (c.waiting) {
      EXPECT_EQ(dir.fs.bytes_of(FakeDataDirectory::path("A.DAT")), "new A")
          << c.name << ": the waiting group is completed first";
    }
  }
}

TEST(ReplacementSessionRoom, RoomFreedByReplacingTheWaitingGroupIsFound) {
  FakeDataDirectory dir;
  dir.make_data_file("A", kLarge);
  dir.make_data_file("B", kLarge);
  // Room for one companion beside both data files, as a disk nearly full would have.
  dir.fs.set_free_space(kNeeded, kBlock);
  dir.session.make_room(kAt, dir.where("A.NEW"), kLarge.size());
  dir.add_pair("A", kLarge);
  // A.NEW took the room: B.NEW finds it again only once A.NEW has replaced A.DAT and the old
  // A.DAT is freed.
  EXPECT_EQ(explained_failure_of([&] {
              dir.session.make_room(kAt, dir.where("B.NEW"), kLarge.size());
            }).detail,
            "");
  dir.add_pair("B", kLarge);
  dir.session.finish(kAnyAddress, kAnyAddress);
  EXPECT_EQ(dir.session.replaced(), 2u);
  EXPECT_FALSE(dir.fs.exists(FakeDataDirectory::path("A.NEW")));
  EXPECT_FALSE(dir.fs.exists(FakeDataDirectory::path("B.NEW")));
}

}  // namespace
}  // namespace renumbra
