#include "replace/backup_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::FakeFileSystem;

constexpr ErrorAddress kAt{860};
const std::string kData = "/bbs/data";
const std::string kShown = "C:\\BBS\\DATA";

std::string manifest(const std::string& shown, Renumbering numbers, bool closed) {
  ManifestChain chain;
  std::string text = manifest_header(chain, shown, "2026-12-22 14:45:32", numbers);
  if (closed) text += chain.line(kClosedLine);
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
  std::string newest() {
    std::optional<UnfinishedBackup> found = newest_unfinished_backup(fs, kAt, kData, kShown);
    return found ? found->path.substr(kData.size() + 1) : "none";
  }
};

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
  };
  for (const auto& c : cases) {
    Scene scene;
    for (const auto& [name, text] : c.folders) scene.folder(name, text);
    EXPECT_EQ(scene.newest(), c.found) << c.name;
  }
  // A plain file of such a name is no folder.
  Scene scene;
  scene.fs.add_file(kData + "/renumbra-backup-2026-12-22-144532", unfinished);
  EXPECT_EQ(scene.newest(), "none");
}

TEST(BackupFolder, TheInterruptedRunsOwnSecondNameIsKeptAsItIs) {
  Scene scene;
  const std::string folder = kData + "/renumbra-backup-2026-12-22-144532";
  scene.folder("renumbra-backup-2026-12-22-144532", manifest(kShown, {300, 400}, false));
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
    scene.fs.add_file(kData + "/" + name, std::string("old ") + name);
  }
  scene.fs.link(kData + "/A.DAT", folder + "/A.DAT");
  scene.fs.add_file(folder + "/B.DAT", "the first original of B");
  std::optional<UnfinishedBackup> found = newest_unfinished_backup(scene.fs, kAt, kData, kShown);
  ASSERT_TRUE(found);
  BackupFolder backup(scene.fs);
  backup.set_renumbering({300, 400});
  backup.take_up(found->path, found->record);
  backup.begin(kAt, kData, kShown, 0);
  EXPECT_EQ(backup.path(), folder);
  EXPECT_TRUE(backup.keep(kAt, kData + "/A.DAT", "A.DAT")) << "its own second name";
  EXPECT_FALSE(backup.keep(kAt, kData + "/B.DAT", "B.DAT")) << "the first original stays";
  EXPECT_EQ(scene.fs.bytes_of(folder + "/B.DAT"), "the first original of B");
  EXPECT_TRUE(backup.keep(kAt, kData + "/C.DAT", "C.DAT"));
  EXPECT_EQ(scene.fs.names_of(kData + "/C.DAT"), 2u);
}

TEST(BackupFolder, AFolderTakenUpIsClosedAfterTheLinesThatHold) {
  Scene scene;
  const std::string name = "renumbra-backup-2026-12-22-144532";
  const std::string header = manifest(kShown, {300, 400}, false);
  scene.folder(name, header + "kept USERS.D");  // a line a cut tore
  scene.fs.add_file(kData + "/" + name + "/renumbra-backup.new", "a manifest never put in place");
  std::optional<UnfinishedBackup> found = newest_unfinished_backup(scene.fs, kAt, kData, kShown);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->record.torn);
  BackupFolder backup(scene.fs);
  backup.take_up(found->path, found->record);
  backup.close(kAt);
  std::string path = kData + "/" + name + "/" + BackupFolder::kManifestName;
  std::optional<std::string> text = scene.fs.bytes_of(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, header.size()), header);
  BackupRecord record = read_manifest(*text);
  EXPECT_TRUE(record.closed) << *text;
  EXPECT_FALSE(record.torn) << *text;
  EXPECT_FALSE(scene.fs.exists(kData + "/" + name + "/renumbra-backup.new"));
  EXPECT_EQ(scene.newest(), "none") << "a closed folder is taken up no more";
}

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
  EXPECT_EQ(backup.name().rfind(BackupFolder::kNamePrefix, 0), 0u) << backup.name();
  // The manifest is put in place by a rename, and the folder and the data directory synced.
  const std::vector<std::string>& calls = scene.fs.calls();
  auto renamed = std::find(calls.begin(), calls.end(),
                           "rename " + backup.path() + "/renumbra-backup.new " + backup.path() +
                               "/" + BackupFolder::kManifestName);
  ASSERT_NE(renamed, calls.end());
  EXPECT_EQ(std::count(renamed, calls.end(), "sync"), 2);
  EXPECT_EQ(scene.newest(), backup.name());
}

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
    remove_backups_left_empty(scene.fs, kAt, kData);
    EXPECT_EQ(scene.fs.exists(folder), !c.removed) << c.name;
    EXPECT_TRUE(scene.fs.exists(kData + "/not-a-backup")) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
