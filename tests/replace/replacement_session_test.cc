/*
 * Queues replacements for files on a test disk and checks what the session renames, when it does
 * so, and what it leaves alone. A pair goes through the host's file table first: the original is
 * opened, its replacement is written under a .NEW name, and prepare_replacement makes of them what
 * the session's add takes. The replacement then waits until its group is full or finish is called,
 * and an original changed during that wait keeps its change. Originals hold "old NAME" and
 * replacements "new NAME", so the content read back tells which one is in place.
 */
#include "replace/replacement_session.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "host/files/files.h"
#include "host/host.h"
#include "replace/backup_manifest.h"
#include "support/failure_of.h"
#include "support/host_fixture.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;
using testing::read_file;
using testing::write_file;

constexpr FileNumber kData{2};
constexpr FileNumber kCompanion{3};

class ReplacementSessionTest : public testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Bare names such as USERS.DAT are looked up in the current directory, so this makes them mean
    // the files that data() names.
    host->drives().change_directory(kAnyAddress, "DATA");
  }
  std::string data(const std::string& name = "") { return c_root / ("BBS/DATA/" + name); }
  ReplacementSession& session() { return host->replacements(); }
  // A .NEW name is located before its file is made, and GONE.DAT is never made at all, so a
  // missing file must be an expected outcome here.
  Location where(const Bytes& name) {
    return host->drives().locate(kAnyAddress, name, Missing::kExpected);
  }
  // Writes BASE.NEW through the file table, in the place of base.dat as it was opened.
  void add_pair(const std::string& base) {
    // The disk spells the extension .dat while the program opens .DAT; the tests rely on this
    // difference to tell the two spellings apart.
    write_file(data(base + ".dat"), "old " + base);
    FileTable& files = host->files();
    files.open_binary(kAnyAddress, kData, base + ".DAT", BinaryAccess::kReadWriteExisting);
    files.open_replacement(kAnyAddress, kCompanion, base + ".NEW", where(base + ".NEW"), kData);
    files.write_bytes(kAnyAddress, kCompanion, "new " + base);
    // The digests are of the original as it was read and of the replacement. The first lets finish
    // notice an original that was changed after this call.
    session().add(kAnyAddress, files.prepare_replacement(kAnyAddress, kCompanion, kData),
                  {digest_of("old " + base), digest_of("new " + base)});
  }
};

TEST_F(ReplacementSessionTest, ReplacesOverTheOriginalKeepingItsSpelling) {
  add_pair("users");
  session().finish(kAnyAddress, kAnyAddress);
  EXPECT_EQ(read_file(data("users.dat")), "new users");
  EXPECT_EQ(testing::names_in(data()), std::vector<std::string>{"users.dat"});
  EXPECT_EQ(session().replaced(), 1u);
}

TEST_F(ReplacementSessionTest, AGroupIsRenamedWhenFullTheRestAtTheEnd) {
  // With a group size of 4, files is 5. The first loop adds F0 to F2, which leaves the group one
  // short, so F0 is still old. The second adds F3, which fills the group and gets F0 to F3
  // renamed, and F4, which waits alone for finish.
  const std::size_t files = session().group_size() + 1;
  for (std::size_t i = 0; i + 1 < session().group_size(); ++i) add_pair("F" + std::to_string(i));
  EXPECT_EQ(read_file(data("F0.dat")), "old F0") << "renamed before its group was full";
  for (std::size_t i = session().group_size() - 1; i < files; ++i) {
    add_pair("F" + std::to_string(i));
  }
  EXPECT_EQ(read_file(data("F0.dat")), "new F0");
  std::string last = "F" + std::to_string(files - 1);
  EXPECT_EQ(read_file(data(last + ".dat")), "old " + last);
  session().finish(kAnyAddress, kAnyAddress);
  for (std::size_t i = 0; i < files; ++i) {
    std::string base = "F" + std::to_string(i);
    EXPECT_EQ(read_file(data(base + ".dat")), "new " + base);
  }
  EXPECT_EQ(testing::names_in(data()).size(), files);
}

TEST_F(ReplacementSessionTest, AnOriginalChangedWhileItsReplacementWaitsIsLeftAsItWasChanged) {
  add_pair("users");
  add_pair("nodes");
  write_file(data("users.dat"), "old users, and what another program added");
  session().finish(kAnyAddress, kAnyAddress);
  EXPECT_EQ(read_file(data("users.dat")), "old users, and what another program added");
  EXPECT_EQ(read_file(data("nodes.dat")), "new nodes");
  EXPECT_EQ(testing::names_in(data()), (std::vector<std::string>{"nodes.dat", "users.dat"}));
  // Named as the program gave the name, not as the disk spells it.
  EXPECT_EQ(session().take_changed(), std::vector<Bytes>{"users.DAT"});
  // Taking the list empties it, so a name is reported once.
  EXPECT_TRUE(session().take_changed().empty());
}

// Kept in the backup folder and recorded in its manifest is only what was replaced.
TEST_F(ReplacementSessionTest, AnOriginalChangedWhileItWaitedIsNotKept) {
  session().keep_originals(kAnyAddress, {300, 400});
  add_pair("users");
  add_pair("nodes");
  write_file(data("users.dat"), "old users, and what another program added");
  session().finish(kAnyAddress, kAnyAddress);
  std::optional<std::string> folder = session().backup_folder();
  ASSERT_TRUE(folder);
  std::string path = data(*folder);
  // The changed users.dat has no copy here although it was added first: an original is kept when
  // it is replaced, not when it is queued.
  EXPECT_EQ(testing::names_in(path),
            (std::vector<std::string>{"nodes.dat", "renumbra-backup.txt"}));
  EXPECT_EQ(read_file(path + "/nodes.dat"), "old nodes");
  BackupRecord record = read_manifest(read_file(path + "/renumbra-backup.txt"));
  EXPECT_FALSE(record.torn);
  ASSERT_EQ(record.kept.size(), 1u);
  EXPECT_EQ(record.kept.at("nodes.dat").digest, digest_of("old nodes"));
  EXPECT_EQ(record.kept.at("nodes.dat").made, digest_of("new nodes"));
  // The manifest reads as whole before this call too; closing adds the mark that the backup is
  // finished.
  session().close_backup(kAnyAddress);
  EXPECT_TRUE(read_manifest(read_file(path + "/renumbra-backup.txt")).closed);
}

// A restore's original was not opened: the session looks it up as it is when it is handed over.
TEST_F(ReplacementSessionTest, AnOriginalThatWasNotReadIsTakenAsItIsNow) {
  write_file(data("users.dat"), "old users");
  write_file(data("kept.dat"), "kept users");
  FileTable& files = host->files();
  // KEPT.DAT only stands in as the open file that open_replacement asks for. It can be closed
  // before prepare_replacement, which here gets the original by name and location.
  files.open_binary(kAnyAddress, kData, "KEPT.DAT", BinaryAccess::kReadOnly);
  files.open_replacement(kAnyAddress, kCompanion, "USERS.NEW", where("USERS.NEW"), kData);
  files.write_bytes(kAnyAddress, kCompanion, "kept users");
  files.close_file(kAnyAddress, kData);
  session().add(kAnyAddress, files.prepare_replacement(kAnyAddress, kCompanion, "USERS.DAT",
                                                       where("USERS.DAT")));
  session().finish(kAnyAddress, kAnyAddress);
  EXPECT_EQ(read_file(data("users.dat")), "kept users");

  files.open_binary(kAnyAddress, kCompanion, "GONE.NEW", BinaryAccess::kReadWriteEmptied);
  // prepare_replacement gets address 1 and add gets 830, so the expected 830 shows that the
  // missing original is noticed by add and not before.
  EXPECT_EQ(failure_of([&] {
              session().add(ErrorAddress{830},
                            files.prepare_replacement(kAnyAddress, kCompanion, "GONE.DAT",
                                                      where("GONE.DAT")));
            }),
            (testing::Raised{53, 830}));
  // Here prepare_replacement itself raises: kCompanion was handed over by the call above and has
  // not been opened since.
  EXPECT_EQ(failure_of([&] {
              files.prepare_replacement(ErrorAddress{830}, kCompanion, "X.DAT", where("X.DAT"));
            }),
            (testing::Raised{53, 830}));
}

}  // namespace
}  // namespace renumbra
