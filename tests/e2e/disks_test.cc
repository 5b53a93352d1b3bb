// Runs on the disks installations live on and within the limits a host sets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "base/digest.h"
#include "replace/backup_manifest.h"
#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::ProgramResult;
using testing::read_file;

constexpr const char* kAnswers = "300\n400\n";

int shell(const std::string& command) { return std::system((command + " 2>&1").c_str()); }

// A FAT32 or exFAT image mounted through FUSE for the test's life; `reason` says why not.
class FuseDisk {
 public:
  FuseDisk(const testing::TempDir& place, const std::string& kind) : mount_(place / "mnt") {
    testing::make_directory(mount_);
    std::string image = place / "disk.img";
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse cannot be used here";
      return;
    }
    if (shell("truncate -s 64M " + image + " >/dev/null") != 0) reason_ = "no room for an image";
    if (!reason_.empty()) return;
    if (kind == "fat32") {
      if (shell("mkfs.vfat -F 32 " + image + " >/dev/null") != 0 ||
          shell("fusefat -o rw+ " + image + " " + mount_ + " >/dev/null") != 0) {
        reason_ = "fusefat cannot mount a FAT32 image here";
      }
    } else {
      // The exFAT driver wants a block device: the image goes through a loop device.
      FILE* loop = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
      char name[64] = {};
      if (loop && fgets(name, sizeof name, loop)) loop_ = std::string(name, strcspn(name, "\n"));
      if (loop) pclose(loop);
      if (loop_.empty() || shell("mkfs.exfat " + loop_ + " >/dev/null") != 0 ||
          shell("mount.exfat-fuse " + loop_ + " " + mount_ + " >/dev/null") != 0) {
        reason_ = "exfat-fuse cannot mount an exFAT image here (it needs a loop device)";
      }
    }
    mounted_ = reason_.empty();
  }
  ~FuseDisk() {
    if (mounted_) shell("fusermount -u " + mount_ + " >/dev/null || umount -l " + mount_);
    if (!loop_.empty()) shell("losetup -d " + loop_);
  }
  const std::string& reason() const { return reason_; }
  const std::string& root() const { return mount_; }

 private:
  std::string mount_;
  std::string loop_;
  std::string reason_;
  bool mounted_ = false;
};

TEST(Disks, FatAndExfatThroughFuseKeepTheNamesAsSpelled) {
  for (const char* kind : {"fat32", "exfat"}) {
    testing::TempDir place;
    FuseDisk disk(place, kind);
    if (!disk.reason().empty()) {
      std::printf("skipped %s: %s\n", kind, disk.reason().c_str());
      continue;
    }
    testing::Installation bbs(testing::InDirectory{disk.root()});
    std::string data = bbs.data() + "/";
    testing::write_file(data + "users.dat", data_record(1, 300, 300));
    testing::write_file(data + "Nodes.Dat", data_record(1, 300, 9));
    testing::write_file(data + "OTHER.DAT", data_record(1, 5, 5));
    // With the originals kept: where there are no hard links, as copies.
    testing::ProgramRun run;
    run.arguments = {"--backup"};
    run.input = kAnswers;
    ProgramResult result = bbs.run_with(run);
    EXPECT_EQ(result.exit_status, 0) << kind << result.out << result.err;
    std::size_t at = result.out.find("renumbra-backup-");
    ASSERT_NE(at, Bytes::npos) << kind << result.out;
    std::string folder = result.out.substr(at, result.out.find(' ', at) - at);
    EXPECT_EQ(testing::names_in(data),
              (std::vector<std::string>{"Nodes.Dat", "OTHER.DAT", folder, "users.dat"}))
        << kind;
    EXPECT_EQ(read_file(data + "users.dat"), data_record(1, 400, 400)) << kind;
    EXPECT_EQ(read_file(data + "Nodes.Dat"), data_record(1, 400, 9)) << kind;
    EXPECT_EQ(read_file(data + "OTHER.DAT"), data_record(1, 5, 5)) << kind;
    // The record holds what the run made of each, as it is on the disk.
    BackupRecord record = read_manifest(read_file(data + folder + "/renumbra-backup.txt"));
    ASSERT_EQ(record.kept.size(), 2u) << kind;
    for (const char* name : {"users.dat", "Nodes.Dat"}) {
      EXPECT_EQ(record.kept[name].made, digest_of(read_file(data + name))) << kind << name;
      EXPECT_EQ(record.kept[name].digest, digest_of(read_file(data + folder + "/" + name)))
          << kind << name;
    }
    testing::ProgramRun restore;
    restore.arguments = {"--restore", folder};
    ProgramResult restored = bbs.run_with(restore);
    EXPECT_EQ(restored.exit_status, 0) << kind << restored.out << restored.err;
    EXPECT_EQ(read_file(data + "users.dat"), data_record(1, 300, 300)) << kind;
    EXPECT_EQ(read_file(data + "Nodes.Dat"), data_record(1, 300, 9)) << kind;
  }
}

// How many renames of data files a run with `arguments` makes, traced with strace (the backup
// folder's manifest, written anew and renamed into place, is not one).
std::size_t renames_of_run(const testing::Installation& bbs, const std::string& trace,
                           const std::string& arguments, ProgramResult& result) {
  testing::ProgramRun run;
  run.input = kAnswers;
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  result = testing::run_shell("ASAN_OPTIONS=detect_leaks=0 exec strace -f -o " + trace +
                                  " -e trace=rename,renameat,renameat2 " + RENUMBRA_BINARY + " " +
                                  arguments,
                              run);
  Bytes calls = read_file(trace);
  std::size_t renames = 0;
  for (std::size_t at = calls.find(" rename"); at != Bytes::npos;
       at = calls.find(" rename", at + 1)) {
    std::size_t end = calls.find('\n', at);
    if (calls.substr(at, end - at).find("renumbra-backup.") == Bytes::npos) ++renames;
  }
  return renames;
}

// FUSE keeps a replaced file that is still open under a hidden name, and on FAT that rename
// gives it a new time: a file written long ago must not look changed by its own replacement,
// in a run or in a restore. Put back and done again, a file would be renamed three times.
TEST(Disks, OnFatAFileIsReplacedOnceThoughItsTimeMovesAtTheRename) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  testing::TempDir place;
  FuseDisk disk(place, "fat32");
  if (!disk.reason().empty()) GTEST_SKIP() << disk.reason();
  testing::Installation bbs(testing::InDirectory{disk.root()});
  std::string data = bbs.data() + "/";
  const std::string old_times = "touch -d 2020-01-01 " + data + "A.DAT " + data + "B.DAT";
  testing::write_file(data + "A.DAT", data_record(1, 300, 300) + data_record(2, 300, 7));
  testing::write_file(data + "B.DAT", data_record(1, 300, 300));
  ASSERT_EQ(shell(old_times), 0);
  ProgramResult result;
  EXPECT_EQ(renames_of_run(bbs, place / "run", "--backup", result), 2u) << read_file(place / "run");
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(read_file(data + "A.DAT"), data_record(1, 400, 400) + data_record(2, 400, 7));
  EXPECT_EQ(read_file(data + "B.DAT"), data_record(1, 400, 400));
  std::size_t at = result.out.find("renumbra-backup-");
  ASSERT_NE(at, Bytes::npos) << result.out;
  std::string folder = result.out.substr(at, result.out.find(' ', at) - at);
  ASSERT_EQ(shell(old_times), 0);
  EXPECT_EQ(renames_of_run(bbs, place / "restore", "--restore " + folder, result), 2u)
      << read_file(place / "restore");
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(read_file(data + "A.DAT"), data_record(1, 300, 300) + data_record(2, 300, 7));
  EXPECT_EQ(read_file(data + "B.DAT"), data_record(1, 300, 300));
}

TEST(Disks, RoomForTheLargestFileIsEnoughForAWholeRun) {
  testing::TempDir place;
  // Twelve files of 90,500 bytes fill 1,086,000 bytes of 1.5 MiB: room for about four more,
  // though a group of companions would hold twelve at once.
  testing::SmallDisk disk(place, "1536k");
  if (disk.path().empty()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
  testing::Installation bbs(testing::InDirectory{disk.path()});
  std::mt19937 random(11);
  std::map<std::string, Bytes> before;
  for (int i = 0; i < 12; ++i) {
    std::string name = "F" + std::to_string(i) + ".DAT";
    before[name] = testing::random_data_file(random, 500, 300);
    testing::write_file(bbs.data() + "/" + name, before[name]);
  }
  ProgramResult result = bbs.run(kAnswers);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(read_file(bbs.data() + "/" + name) == testing::renumbered(bytes, 300, 400)) << name;
  }
  // Run again: nothing changes any more, so nothing is copied or replaced.
  struct stat first {};
  ASSERT_EQ(stat((bbs.data() + "/F0.DAT").c_str(), &first), 0);
  ProgramResult again = bbs.run(kAnswers);
  EXPECT_EQ(again.exit_status, 0) << again.err;
  struct stat second {};
  ASSERT_EQ(stat((bbs.data() + "/F0.DAT").c_str(), &second), 0);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  EXPECT_EQ(first.st_ctim.tv_sec, second.st_ctim.tv_sec);
  EXPECT_EQ(first.st_ctim.tv_nsec, second.st_ctim.tv_nsec);
  EXPECT_EQ(testing::names_in(bbs.data()).size(), before.size());
}

TEST(Disks, LimitsOfTheHostAreOrdinaryFailures) {
  // 25 directories of 200 bytes each, made and entered one at a time (bash, whose cd goes on
  // past the length that sh keeps track of).
  const std::string deep = "exec bash -c 'd=" + std::string(200, 'd') +
                           "; for i in $(seq 25); do mkdir $d && cd $d 2>/dev/null || exit 9; "
                           "done; exec \"$0\"'";
  static const struct {
    const char* name;
    std::string prefix;
    int exit_status;
    const char* shown;  // on the console, or in the explanation
  } cases[] = {
      {"a file size limit", "ulimit -f 8; exec", 1, "Error  61  at Address  "},
      // Descriptors inherited from whatever started the test are closed first.
      {"few descriptors", "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4; exec", 1,
       "Error  67  at Address  "},
      {"a working directory longer than the host can name", deep, 2,
       "longer than the host can name"},
  };
  for (const auto& c : cases) {
#ifdef __SANITIZE_ADDRESS__
    if (c.prefix.find("ulimit -n") != std::string::npos) {
      // The sanitizers' own checks need descriptors of their own, and fail without them.
      std::printf("skipped \"%s\" under the sanitizers\n", c.name);
      continue;
    }
#endif
    testing::Installation bbs;
    Bytes big;
    for (int i = 0; i < 100; ++i) big += data_record(1, 300, 300);  // 18,100 bytes
    bbs.put_data("A.DAT", big);
    testing::ProgramRun run;
    run.input = kAnswers;
    run.working_directory = bbs.main();
    run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
    run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    ProgramResult result = testing::run_shell(c.prefix + " " + RENUMBRA_BINARY, run);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.name << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.shown), Bytes::npos)
        << c.name << result.out << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.name << result.err;
    EXPECT_TRUE(bbs.data_file("A.DAT") == big) << c.name;
    EXPECT_FALSE(testing::exists(bbs.data() + "/A.NEW")) << c.name;
  }
}

// Each file of a group holds two descriptors until the group is replaced; under a low limit the
// groups are smaller, and the run goes through.
TEST(Disks, ALowDescriptorLimitMakesSmallerGroups) {
  testing::Installation bbs;
  std::map<std::string, Bytes> renumbered;
  for (int i = 0; i < 120; ++i) {
    std::string name = "F" + std::to_string(i) + ".DAT";
    bbs.put_data(name, data_record(1, 300, 300));
    renumbered[name] = data_record(1, 400, 400);
  }
  testing::ProgramRun run;
  run.input = kAnswers;
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  ProgramResult result = testing::run_shell(
      "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 100; exec " RENUMBRA_BINARY, run);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  for (const auto& [name, bytes] : renumbered) EXPECT_TRUE(bbs.data_file(name) == bytes) << name;
  EXPECT_EQ(testing::names_in(bbs.data()).size(), renumbered.size());
}

}  // namespace
}  // namespace renumbra
