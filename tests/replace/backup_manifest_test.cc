#include "replace/backup_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace renumbra {
namespace {

std::string header() {
  ManifestChain chain;
  return manifest_header(chain, "C:\\BBS\\DATA", "2026-12-22 14:45:32", {300, 400});
}

std::string closed() {
  ManifestChain chain;
  std::string text = manifest_header(chain, "C:\\BBS\\DATA", "2026-12-22 14:45:32", {300, 400});
  return text + chain.line(kClosedLine);
}

TEST(BackupManifest, AWholeManifestHoldsAndNamesItsRun) {
  BackupRecord record = read_manifest(closed());
  EXPECT_EQ(record.data_directory, "C:\\BBS\\DATA");
  ASSERT_TRUE(record.numbers);
  EXPECT_EQ(*record.numbers, (Renumbering{300, 400}));
  EXPECT_TRUE(record.closed);
  EXPECT_FALSE(record.torn);
  EXPECT_EQ(record.holding, closed().size());

  BackupRecord open = read_manifest(header());
  EXPECT_FALSE(open.closed);
  EXPECT_FALSE(open.torn);
}

TEST(BackupManifest, AManifestCutAnywhereHoldsOnlyItsWholeLines) {
  const std::string text = closed();
  for (std::size_t length = 0; length < text.size(); ++length) {
    BackupRecord record = read_manifest(text.substr(0, length));
    EXPECT_FALSE(record.closed) << "cut at " << length;
    EXPECT_LE(record.holding, length) << "cut at " << length;
    EXPECT_EQ(record.torn, record.holding < length) << "cut at " << length;
    // Without its whole header a manifest records nothing.
    EXPECT_EQ(record.numbers.has_value(), length >= header().size()) << "cut at " << length;
  }
}

TEST(BackupManifest, AnEditedOrForeignLineEndsWhatHolds) {
  const std::string text = closed();
  static const struct {
    const char* name;
    std::string from;
    std::string to;
  } cases[] = {
      {"another data directory", "C:\\BBS\\DATA", "C:\\OTHER\\DATA"},
      {"other numbers", "300 to 400", "300 to 500"},
      {"a check changed", " #", " #0"},
      {"the line end of the first line", "\n", "\r\n"},
  };
  for (const auto& c : cases) {
    std::string edited = text;
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    BackupRecord record = read_manifest(edited);
    EXPECT_FALSE(record.closed) << c.name;
    EXPECT_TRUE(record.torn) << c.name;
    EXPECT_FALSE(record.numbers) << c.name;
  }
  // A line after the closing line, though its check holds, does not belong.
  ManifestChain chain;
  std::string after = manifest_header(chain, "C:\\BBS\\DATA", "x", {1, 2});
  after += chain.line(kClosedLine);
  after += chain.line(kClosedLine);
  BackupRecord record = read_manifest(after);
  EXPECT_TRUE(record.closed);
  EXPECT_TRUE(record.torn);
}

TEST(BackupManifest, ControlBytesInANameDoNotBreakALine) {
  ManifestChain chain;
  std::string text = manifest_header(chain, "C:\\A\nB\x7f", "x", {1, 2});
  BackupRecord record = read_manifest(text);
  EXPECT_EQ(record.data_directory, "C:\\A?B?");
  EXPECT_FALSE(record.torn);
}

}  // namespace
}  // namespace renumbra
