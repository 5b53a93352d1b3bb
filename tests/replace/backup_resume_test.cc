/*
 * Exercises how a backup folder left by an interrupted run is found, taken up again, and closed or
 * removed, against a fake file system. The tests compose manifest text through a ManifestChain,
 * plant it in a folder under the data directory and let newest_unfinished_backup look for it. The
 * path and record it finds go to BackupFolder::take_up, which comes before begin, keep or close.
 * What the folder then holds is judged by reading the manifest's bytes back through read_manifest,
 * so writer and reader are checked against each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "replace/backup_folder.h"
#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::FakeFileSystem;

constexpr ErrorAddress kAt{860};
const std::string kData = "/bbs/data";
const std::string kShown = "C:\\BBS\\DATA";

// One chain makes the header and then the closing line, in the order they stand in the file.
// Without the closing line the manifest is whole but counts as unfinished, which is what the
// searches below look for.
std::string manifest(const std::string& shown, Renumbering numbers, bool closed) {
  ManifestChain chain;
  std::string text = manifest_header(chain, shown, "2026-12-22 14:45:32", numbers);
  if (closed) text += chain.line(closed_line(0));
  return text;
}

struct Scene {
  FakeFileSystem fs;
  Scene() {
    fs.add_directory("/bbs");
    fs.add_directory(kData);
  }
  // A backup folder `name` in the data directory whose manifest is `text`.
  void folder(const std::string& name, const std::string& text) {
    fs.add_directory(kData + "/" + name);
    fs.add_file(kData + "/" + name + "/" + BackupFolder::kManifestName, text, 0600);
  }
  // Indexes the directory afresh at each call, so a test can ask again after changing or closing a
  // folder. The result is cut to the leaf name: for "/bbs/data" the first 10 characters go, the
  // slash included.
  std::string newest() {
    std::optional<UnfinishedBackup> found = newest_unfinished_backup(
        fs, kAt, kData, kShown, backup_folder_names(DirectoryIndex(fs), kAt, kData));
    return found ? found->path.substr(kData.size() + 1) : "none";
  }
};

// A folder counts only if its name parses, its header is whole, its manifest names this data
// directory and no closing line follows. Among those left the latest time wins, and within one
// second the highest suffix, compared as a number: as text "-10" would sort before "-2". A
// finished folder does not hide an older unfinished one. A suffix too large for any integer type
// makes the name no backup folder's instead of wrapping round to a small number.
TEST(BackupFolder, TheNewestUnfinishedFolderOfThisDataDirectoryIsFound) {
  const std::string unfinished = manifest(kShown, {300, 400}, false);
  const std::string finished = manifest(kShown, {300, 400}, true);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> folders;
    std::string found;
  } cases[] = {
      {"no folder", {}, "none"},
      {"a finished folder", {{"renumbra-backup-2026-12-22-144532", finished}}, "none"},
      {"an unfinished folder",
       {{"renumbra-backup-2026-12-22-144532", unfinished}},
       "renumbra-backup-2026-12-22-144532"},
      {"one of another data directory",
       {{"renumbra-backup-2026-12-22-144532", manifest("C:\\OTHER", {300, 400}, false)}},
       "none"},
      {"the newer of two",
       {{"renumbra-backup-2026-12-22-144532", unfinished},
        {"renumbra-backup-2026-12-23-090000", unfinished}},
       "renumbra-backup-2026-12-23-090000"},
      {"the tenth folder of one second after its second",
       {{"renumbra-backup-2026-12-22-144532-2", unfinished},
        {"renumbra-backup-2026-12-22-144532-10", unfinished}},
       "renumbra-backup-2026-12-22-144532-10"},
      {"an older unfinished one behind a finished one",
       {{"renumbra-backup-2026-12-22-144532", unfinished},
        {"renumbra-backup-2026-12-23-090000", finished}},
       "renumbra-backup-2026-12-22-144532"},
      {"a header cut short",
       {{"renumbra-backup-2026-12-22-144532", unfinished.substr(0, unfinished.size() - 3)}},
       "none"},
      {"a name that is not a backup folder's", {{"renumbra-backup-old", unfinished}}, "none"},
      {"a number too large for a second folder of one second",
       {{"renumbra-backup-2026-12-22-144532-99999999999999999999999", unfinished}},
       "none"},
  };
  for (const auto& c : cases) {
    // Each case gets its own file system, so that no folder of an earlier case can be found.
    Scene scene;
    for (const auto& [name, text] : c.folders) scene.folder(name, text);
    EXPECT_EQ(scene.newest(), c.found) << c.name;
  }
  // A plain file of such a name is no folder.
  Scene scene;
  scene.fs.add_file(kData + "/renumbra-backup-2026-12-22-144532", unfinished);
  EXPECT_EQ(scene.newest(), "none");
}

// What the folder holds of X.DAT before the run keeps its original.
enum class There { kNothing, kItself, kRecordedOriginal, kUnrecordedLeftover };

// Takes up a folder in each of four states, keeps X.DAT, then takes that back. An original already
// recorded wins over the present bytes: "first X" stays and only the digest of what was made moves
// on to "new X". A file without a record is no proof of an original, so a torn copy gives way to a
// second name of X.DAT.
TEST(BackupFolder, EachOriginalIsKeptOnceAndRecordedWithWhatTheRunMade) {
  const std::string folder = kData + "/renumbra-backup-2026-12-22-144532";
  const std::string kept = folder + "/X.DAT";
  const struct {
    const char* name;
    There there;
    std::string kept_bytes;                 // in the folder once kept
    std::uint64_t names;                    // of the data file then
    // No value means that the folder must hold no X.DAT at all afterwards. The interrupted run's
    // own link stays, though it was never recorded, while a link that replaced a torn copy goes
    // and the copy does not come back.
    std::optional<std::string> taken_back;  // the folder's X.DAT after take_back
    std::optional<std::string> recorded;    // the original then recorded
  } cases[] = {
      {"nothing there", There::kNothing, "old X", 2, std::nullopt, std::nullopt},
      {"the interrupted run's own second name", There::kItself, "old X", 2, "old X", std::nullopt},
      {"the first original of a file done again", There::kRecordedOriginal, "first X", 1, "first X",
       "first X"},
      {"a copy left before its record was written", There::kUnrecordedLeftover, "old X", 2,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Scene scene;
    ManifestChain chain;
    std::string text = manifest_header(chain, kShown, "x", {300, 400});
    scene.fs.add_file(kData + "/X.DAT", "old X");
    scene.fs.add_directory(folder);
    // A hard link, so X.DAT has two names before keep is called; the count must still be 2
    // afterwards, not 3.
    if (c.there == There::kItself) scene.fs.link(kData + "/X.DAT", kept);
    if (c.there == There::kUnrecordedLeftover) scene.fs.add_file(kept, "a torn copy");
    if (c.there == There::kRecordedOriginal) {
      scene.fs.add_file(kept, "first X");
      // The 7 is the length of "first X". The two digests are of the original and of what the
      // earlier run made from it, and take_back must bring both back.
      text += chain.line(
          kept_line({"X.DAT", 7, 0644, 1, 0, digest_of("first X"), digest_of("first made")}));
    }
    scene.fs.add_file(folder + "/" + BackupFolder::kManifestName, text, 0600);
    std::optional<UnfinishedBackup> found = newest_unfinished_backup(
        scene.fs, kAt, kData, kShown, backup_folder_names(DirectoryIndex(scene.fs), kAt, kData));
    ASSERT_TRUE(found) << c.name;
    BackupFolder backup(scene.fs);
    // The record read from the manifest is handed over along with the path; from it the folder
    // knows whether X.DAT already has an original.
    backup.take_up(found->path, found->record);
    backup.begin(kAt, kData, kShown, 0);
    backup.keep(kAt, kData + "/X.DAT", "X.DAT", {digest_of("old X"), digest_of("new X")});
    backup.sync(kAt);
    EXPECT_EQ(scene.fs.bytes_of(kept), c.kept_bytes) << c.name;
    EXPECT_EQ(scene.fs.names_of(kData + "/X.DAT"), c.names) << c.name;
    std::string path = folder + "/" + BackupFolder::kManifestName;
    BackupRecord record = read_manifest(*scene.fs.bytes_of(path));
    // Asserted, not just expected, because at() below would throw if the record were missing.
    ASSERT_EQ(record.kept.count("X.DAT"), 1u) << c.name << "\n" << *scene.fs.bytes_of(path);
    const KeptRecord& x = record.kept.at("X.DAT");
    EXPECT_EQ(x.digest, digest_of(c.kept_bytes)) << c.name;
    EXPECT_EQ(x.made, digest_of("new X")) << c.name;
    // Size and digest describe the bytes in the folder, not the present data file: 7 bytes for
    // "first X", where "old X" has 5.
    EXPECT_EQ(x.size, c.kept_bytes.size()) << c.name;
    EXPECT_EQ(x.mode, 0644u) << c.name;

    // Not replaced after all: the folder and its record are as they were.
    backup.take_back("X.DAT");
    backup.sync(kAt);
    EXPECT_EQ(scene.fs.bytes_of(kept), c.taken_back) << c.name;
    // The manifest is read anew, since the record above dates from before take_back. It must also
    // still read as untorn, so undoing a record may not leave half a line behind.
    record = read_manifest(*scene.fs.bytes_of(path));
    EXPECT_FALSE(record.torn) << c.name;
    if (c.recorded) {
      ASSERT_EQ(record.kept.count("X.DAT"), 1u) << c.name;
      EXPECT_EQ(record.kept.at("X.DAT").digest, digest_of(*c.recorded)) << c.name;
      EXPECT_EQ(record.kept.at("X.DAT").made, digest_of("first made")) << c.name;
    } else {
      EXPECT_EQ(record.kept.count("X.DAT"), 0u) << c.name;
    }
  }
}

// A torn last line does not spoil the valid lines before it: the folder is still found, with its
// record marked torn. Closing must drop the fragment, since a closing line put straight after
// "kept USERS.D" would run into it and could not be read.
TEST(BackupFolder, AFolderTakenUpIsClosedAfterTheLinesThatHold) {
  Scene scene;
  const std::string name = "renumbra-backup-2026-12-22-144532";
  const std::string header = manifest(kShown, {300, 400}, false);
  scene.folder(name, header + "kept USERS.D");  // a line a cut tore
  scene.fs.add_file(kData + "/" + name + "/renumbra-backup.new", "a manifest never put in place");
  std::optional<UnfinishedBackup> found = newest_unfinished_backup(
      scene.fs, kAt, kData, kShown, backup_folder_names(DirectoryIndex(scene.fs), kAt, kData));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->record.torn);
  BackupFolder backup(scene.fs);
  backup.take_up(found->path, found->record);
  backup.close(kAt);
  std::string path = kData + "/" + name + "/" + BackupFolder::kManifestName;
  std::optional<std::string> text = scene.fs.bytes_of(path);
  ASSERT_TRUE(text);
  // The header must survive byte for byte; only what follows it may differ.
  EXPECT_EQ(text->substr(0, header.size()), header);
  BackupRecord record = read_manifest(*text);
  EXPECT_TRUE(record.closed) << *text;
  EXPECT_FALSE(record.torn) << *text;
  EXPECT_FALSE(scene.fs.exists(kData + "/" + name + "/renumbra-backup.new"));
  EXPECT_EQ(scene.newest(), "none") << "a closed folder is taken up no more";
}

// Calls begin without any keep, so the manifest is shown to be complete before an original could
// need it. The renumbering is set first because the header carries it.
TEST(BackupFolder, ANewFolderHoldsItsWholeManifestBeforeAnyOriginal) {
  Scene scene;
  scene.fs.add_file(kData + "/A.DAT", "old A");
  BackupFolder backup(scene.fs);
  backup.set_renumbering({-5, 32767});
  backup.begin(kAt, kData, kShown, 0);
  std::optional<std::string> text =
      scene.fs.bytes_of(backup.path() + "/" + BackupFolder::kManifestName);
  ASSERT_TRUE(text);
  BackupRecord record = read_manifest(*text);
  ASSERT_TRUE(record.numbers) << *text;
  EXPECT_EQ(*record.numbers, (Renumbering{-5, 32767}));
  EXPECT_EQ(record.data_directory, kShown);
  // rfind with position 0 can match only at the start, so this asks whether the name begins with
  // the prefix.
  EXPECT_EQ(backup.name().rfind(BackupFolder::kNamePrefix, 0), 0u) << backup.name();
  // The manifest is put in place by a rename, and the folder and the data directory synced.
  const std::vector<std::string>& calls = scene.fs.calls();
  auto renamed = std::find(calls.begin(), calls.end(),
                           "rename " + backup.path() + "/renumbra-backup.new " + backup.path() +
                               "/" + BackupFolder::kManifestName);
  ASSERT_NE(renamed, calls.end());
  // Counts from the rename onward, so syncs made before it, such as one of the manifest's own
  // bytes, do not matter. Exactly two must follow; one made too early would not cover the new
  // name.
  EXPECT_EQ(std::count_if(renamed, calls.end(),
                          [](const std::string& c) { return c.starts_with("sync "); }),
            2);
  EXPECT_EQ(scene.newest(), backup.name());
}

// A folder may go only if it holds nothing beyond a manifest that never became whole. Any other
// file keeps it, even an empty one, and so does an original beside a broken header, as it may be
// the only copy. A whole header keeps the folder too, since a run can take it up.
TEST(BackupFolder, AFolderCutBeforeItsManifestWasWholeIsRemoved) {
  const std::string header = manifest(kShown, {300, 400}, false);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool removed;
  } cases[] = {
      {"empty", {}, true},
      {"a manifest never put in place", {{"renumbra-backup.new", header}}, true},
      {"a header cut short", {{BackupFolder::kManifestName, header.substr(0, 50)}}, true},
      {"a whole header", {{BackupFolder::kManifestName, header}}, false},
      {"an original beside a header cut short",
       {{BackupFolder::kManifestName, header.substr(0, 50)}, {"A.DAT", "original"}},
       false},
      {"another file", {{"notes.txt", ""}}, false},
  };
  for (const auto& c : cases) {
    Scene scene;
    const std::string folder = kData + "/renumbra-backup-2026-12-22-144532";
    scene.fs.add_directory(folder);
    for (const auto& [name, bytes] : c.files) scene.fs.add_file(folder + "/" + name, bytes);
    scene.fs.add_directory(kData + "/not-a-backup");
    // The list is passed on and shortened: a removed folder's name must leave it, or later steps
    // would look for a folder that is gone. It is empty after a removal, so "not-a-backup" was
    // never listed.
    std::vector<std::string> names = backup_folder_names(DirectoryIndex(scene.fs), kAt, kData);
    remove_backups_left_empty(scene.fs, kAt, kData, names);
    EXPECT_EQ(names.empty(), c.removed) << c.name;
    EXPECT_EQ(scene.fs.exists(folder), !c.removed) << c.name;
    EXPECT_TRUE(scene.fs.exists(kData + "/not-a-backup")) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
