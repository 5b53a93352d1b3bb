/*
 * Checks what plan_restore decides for a backup folder, on a fake file system: which originals to
 * put back, which are back already, and why it refuses. A Scene sets up a data directory and a
 * folder that agree with each other; a test then disturbs one of them and compares the plan. The
 * manifest is not written by the constructor, so write_manifest must run before plan, and again
 * after a change to lines or shown. Only plans are checked here; no test carries one out.
 */
#include "replace/restore_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "replace/backup_folder.h"
#include "replace/backup_manifest.h"
#include "support/fake_file_system.h"

namespace renumbra {
namespace {

using testing::FakeFileSystem;

const std::string kData = "/bbs/data";
const std::string kName = "renumbra-backup-2026-12-22-144532";
const std::string kFolder = kData + "/" + kName;
// The data directory under the name the manifest header carries. The plan compares the two names,
// so a folder made for another directory is refused.
const std::string kShown = "C:\\BBS\\DATA";

// Size and digests are computed from the same text that Scene puts in the files, so an undisturbed
// scene matches its records. For A.DAT the original is "old A.DAT", 9 bytes.
KeptRecord record_of(const std::string& name) {
  return {name,
          ("old " + name).size(),
          0640,
          1000,
          5,
          digest_of("old " + name),
          digest_of("new " + name)};
}

// A folder that kept A.DAT and B.DAT of a run that replaced both: each data file holds "new
// NAME", each original "old NAME".
struct Scene {
  FakeFileSystem fs;
  std::vector<std::string> lines;  // of the manifest after its header
  std::string shown = kShown;

  // Leaves the manifest unwritten so that a test can replace the lines or the shown directory
  // first.
  Scene() {
    fs.add_directory("/bbs");
    fs.add_directory(kData);
    fs.add_directory(kFolder);
    for (const std::string name : {"A.DAT", "B.DAT"}) {
      fs.add_file(kData + "/" + name, "new " + name);
      fs.add_file(kFolder + "/" + name, "old " + name, 0640);
      lines.push_back(kept_line(record_of(name)));
    }
    // The number is the count of records before it, here A.DAT and B.DAT. A manifest without this
    // line belongs to a run that was cut short.
    lines.push_back(closed_line(2));
  }
  void write_manifest() {
    // The header and the lines must pass through one chain in file order, because the reader uses
    // it to tell how far the text is whole.
    ManifestChain chain;
    std::string text = manifest_header(chain, shown, "x", {300, 400});
    for (const std::string& line : lines) text += chain.line(line);
    fs.add_file(kFolder + "/" + BackupFolder::kManifestName, text, 0600);
  }
  RestorePlan plan(LaterChanges later = LaterChanges::kRefused) {
    return plan_restore(fs, kFolder, kName, kData, kShown, later);
  }
};

std::vector<std::string> names(const std::vector<PutBack>& put_back) {
  std::vector<std::string> found;
  for (const PutBack& p : put_back) found.push_back(p.name);
  return found;
}

std::string refusals(const RestorePlan& plan) {
  std::string text;
  for (const std::string& why : plan.refusals) text += why + "\n";
  return text;
}

TEST(RestorePlan, PutsBackWhatTheRunMadeAndRefusesTheRest) {
  using Names = std::vector<std::string>;
  const struct {
    const char* name;
    // Runs after the manifest is written, so it can edit the manifest as well as the files.
    std::function<void(Scene&)> meanwhile;
    Names put_back;
    Names already_back;
    std::string refused;  // in the refusal, or "" for none
  } cases[] = {
      {"as the run left it", [](Scene&) {}, {"A.DAT", "B.DAT"}, {}, ""},
      {"one put back already (a restore interrupted)",
       [](Scene& s) { s.fs.add_file(kData + "/A.DAT", "old A.DAT"); },
       {"B.DAT"},
       {"A.DAT"},
       ""},
      {"both put back already",
       [](Scene& s) {
         s.fs.add_file(kData + "/A.DAT", "old A.DAT");
         s.fs.add_file(kData + "/B.DAT", "old B.DAT");
       },
       {},
       {"A.DAT", "B.DAT"},
       ""},
      {"the board wrote to a data file since",
       [](Scene& s) { s.fs.append_by_another(kData + "/A.DAT", " and a record"); },
       {},
       {},
       "A.DAT changed since the run that kept " + kName},
      {"a data file missing",
       [](Scene& s) { s.fs.remove(kData + "/B.DAT"); },
       {},
       {},
       "B.DAT is missing from the data directory; to have its original back, type cp -p '" +
           kFolder + "/B.DAT' '" + kData + "/B.DAT'"},
      {"an original deleted from the folder",
       [](Scene& s) { s.fs.remove(kFolder + "/A.DAT"); },
       {},
       {},
       kName + " lacks A.DAT, which its manifest records"},
      {"an original deleted from the folder whose data file holds it again",
       [](Scene& s) {
         s.fs.remove(kFolder + "/A.DAT");
         // The data file already matches the recorded original, so the copy lost from the folder
         // is not needed. With "new A.DAT" in place, as in the case before, the same loss is a
         // refusal.
         s.fs.add_file(kData + "/A.DAT", "old A.DAT");
       },
       {"B.DAT"},
       {"A.DAT"},
       ""},
      {"an original replaced by junk",
       [](Scene& s) { s.fs.add_file(kFolder + "/A.DAT", "junk!"); },
       {},
       {},
       "A.DAT in " + kName + " is not the original its manifest records"},
      {"an original of the same size altered",
       [](Scene& s) { s.fs.add_file(kFolder + "/A.DAT", "odd A.DAT"); },
       {},
       {},
       "A.DAT in " + kName + " is not the original its manifest records"},
      {"a file the manifest does not record",
       [](Scene& s) { s.fs.add_file(kFolder + "/C.DAT", "who knows"); },
       {},
       {},
       kName + " holds C.DAT, which its manifest does not record"},
      {"a manifest written anew but not put in place",
       [](Scene& s) { s.fs.add_file(kFolder + "/renumbra-backup.new", "half"); },
       {"A.DAT", "B.DAT"},
       {},
       ""},
      {"a manifest edited by hand",
       [](Scene& s) {
         std::string text = *s.fs.bytes_of(kFolder + "/" + BackupFolder::kManifestName);
         // The first match is in A.DAT's record, the first line after the header. The new text has
         // the same length and still reads as a record, so it is the chain that gives the edit
         // away, and just the 3 lines before it count as whole.
         text.replace(text.find("size 9"), 6, "size 8");
         s.fs.add_file(kFolder + "/" + BackupFolder::kManifestName, text);
       },
       {},
       {},
       "the manifest of " + kName + " holds only its first 3 lines whole"},
      {"a manifest of an older renumbra",
       [](Scene& s) {
         s.fs.add_file(kFolder + "/" + BackupFolder::kManifestName,
                       "renumbra backup of the data directory C:\\BBS\\DATA\nmade x by renumbra\n");
       },
       {},
       {},
       "the manifest of " + kName + " holds no record"},
      {"a manifest of another data directory",
       [](Scene& s) {
         // The loop has already written a manifest with the usual directory, so it has to be
         // written again for this name to reach it.
         s.shown = "C:\\OTHER";
         s.write_manifest();
       },
       {},
       {},
       "names the data directory C:\\OTHER, not C:\\BBS\\DATA"},
  };
  for (const auto& c : cases) {
    // Each case gets a scene of its own, since its change would otherwise carry over into the
    // next.
    Scene scene;
    scene.write_manifest();
    c.meanwhile(scene);
    RestorePlan plan = scene.plan();
    if (c.refused.empty()) {
      EXPECT_TRUE(plan.refusals.empty()) << c.name << ": " << refusals(plan);
    } else {
      EXPECT_NE(refusals(plan).find(c.refused), std::string::npos)
          << c.name << ": " << refusals(plan);
      // The lists of a refused plan are not compared; put_back and already_back matter here only
      // when nothing was refused.
      continue;
    }
    EXPECT_EQ(names(plan.put_back), c.put_back) << c.name;
    EXPECT_EQ(plan.already_back, c.already_back) << c.name;
  }
}

TEST(RestorePlan, ANameThatIsNoDataFilesIsRefused) {
  // These are a path out of the directory, a path below it, a name beginning with dots, one with a
  // control character and one with another extension. The hex escape ends at the dot, which is no
  // hex digit.
  for (const std::string name : {"../X.DAT", "A/B.DAT", "..DAT", "A\x01.DAT", "NOTES.TXT"}) {
    Scene scene;
    KeptRecord odd = record_of("A.DAT");
    odd.name = name;
    scene.lines = {kept_line(odd), closed_line(1)};
    scene.write_manifest();
    RestorePlan plan = scene.plan();
    // The folder still holds A.DAT and B.DAT, which this manifest does not record, so other
    // refusals may stand beside the one looked for.
    EXPECT_NE(refusals(plan).find("which is no data file's name"), std::string::npos)
        << name << ": " << refusals(plan);
  }
}

TEST(RestorePlan, LaterChangesAreThrownAwayOnlyWhenAskedFor) {
  Scene scene;
  scene.write_manifest();
  scene.fs.append_by_another(kData + "/A.DAT", " and a record");
  RestorePlan refused = scene.plan();
  // The refusal must spell out the command that overrides it, with the folder's own name filled
  // in.
  EXPECT_NE(refusals(refused).find("type renumbra --restore " + kName + " --discard-later-changes"),
            std::string::npos)
      << refusals(refused);
  RestorePlan anyway = scene.plan(LaterChanges::kDiscarded);
  EXPECT_TRUE(anyway.refusals.empty()) << refusals(anyway);
  EXPECT_EQ(names(anyway.put_back), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  // B.DAT is put back too but is not listed, as it still holds what the run made and nothing later
  // is lost with it.
  EXPECT_EQ(anyway.over_changes, std::vector<std::string>{"A.DAT"});
  // What is put back gets the mode and time the manifest records.
  EXPECT_EQ(anyway.put_back[0].attributes.mode, 0640u);
  EXPECT_EQ(anyway.put_back[0].attributes.times.modify_seconds, 1000);
  EXPECT_EQ(anyway.put_back[0].attributes.times.modify_nanoseconds, 5);
}

TEST(RestorePlan, AnUnfinishedFolderMayHoldWhatItsRunNeverReplaced) {
  Scene scene;
  scene.lines = {kept_line(record_of("A.DAT"))};  // no closing line: the run was cut
  scene.fs.remove(kFolder + "/B.DAT");
  scene.fs.add_file(kData + "/B.DAT", "old B.DAT");
  // The folder's own copy was removed above so that this name can become a second name of the data
  // file.
  scene.fs.link(kData + "/B.DAT", kFolder + "/B.DAT");  // linked, its record never written
  scene.write_manifest();
  RestorePlan plan = scene.plan();
  EXPECT_TRUE(plan.refusals.empty()) << refusals(plan);
  EXPECT_EQ(names(plan.put_back), std::vector<std::string>{"A.DAT"});

  // In a finished folder the same is a file the manifest does not record.
  scene.lines.push_back(closed_line(1));
  // The closing line counts one record, so B.DAT can no longer be explained as a step the run did
  // not get to record.
  scene.write_manifest();
  EXPECT_NE(refusals(scene.plan()).find("holds B.DAT"), std::string::npos);

  // A data file that is still the original itself is put back as a file of its own.
  Scene shared;
  shared.fs.remove(kData + "/A.DAT");
  // Data file and kept original are now one file with two names, and a write through either would
  // change both.
  shared.fs.link(kFolder + "/A.DAT", kData + "/A.DAT");
  shared.write_manifest();
  RestorePlan parted = shared.plan();
  EXPECT_TRUE(parted.refusals.empty()) << refusals(parted);
  // A.DAT is to be put back although its content is the original's. A separate file with that
  // content would count as already back, but this one has to be parted from the kept copy.
  EXPECT_EQ(names(parted.put_back), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

}  // namespace
}  // namespace renumbra
