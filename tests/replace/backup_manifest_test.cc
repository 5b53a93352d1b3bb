/*
 * Tests the manifest of a backup as text, built line by line and read back by read_manifest. One
 * ManifestChain makes all the lines of a manifest in order: the header, the kept and dropped
 * lines, then the closing line. Reading stops at the first line whose check or place is wrong;
 * what came before still counts, and holding gives its length in bytes.
 */
#include "replace/backup_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace renumbra {
namespace {

KeptRecord users() {
  // The values follow the order of a kept line: name, size, mode, modification time in seconds and
  // nanoseconds, then the digests after "sha256" and "made", 64 hex digits each.
  return {"USERS.DAT",         543, 0640, 1766412332, 250000000, std::string(64, 'a'),
          std::string(64, 'b')};
}
KeptRecord areas() {
  // Edge values that must survive the round trip: an empty file, a time one second before the
  // epoch and a name in small letters.
  return {"areas.dat", 0, 0600, -1, 0, std::string(64, 'c'), std::string(64, 'd')};
}

// Must stay the exact beginning of closed(), because the cut test takes its size as the point from
// which the numbers are known.
std::string header() {
  ManifestChain chain;
  return manifest_header(chain, "C:\\BBS\\DATA", "2026-12-22 14:45:32", {300, 400});
}

std::string closed() {
  ManifestChain chain;
  std::string text = manifest_header(chain, "C:\\BBS\\DATA", "2026-12-22 14:45:32", {300, 400});
  text += chain.line(kept_line(users()));
  text += chain.line(kept_line(areas()));
  text += chain.line(dropped_line("areas.dat"));
  // The closing count is of originals still kept: two kept less one dropped is 1.
  return text + chain.line(closed_line(1));
}

TEST(BackupManifest, AWholeManifestHoldsAndNamesItsRun) {
  BackupRecord record = read_manifest(closed());
  EXPECT_EQ(record.data_directory, "C:\\BBS\\DATA");
  ASSERT_TRUE(record.numbers);
  EXPECT_EQ(*record.numbers, (Renumbering{300, 400}));
  EXPECT_TRUE(record.closed);
  EXPECT_FALSE(record.torn);
  EXPECT_EQ(record.holding, closed().size());
  // The last line of a name holds; one dropped is kept no more.
  ASSERT_EQ(record.kept.size(), 1u);
  EXPECT_EQ(record.kept.at("USERS.DAT"), users());

  // A header alone is what a run leaves that stopped early: every line holds, so it is not torn,
  // but nothing closes it.
  BackupRecord open = read_manifest(header());
  EXPECT_FALSE(open.closed);
  EXPECT_FALSE(open.torn);
}

TEST(BackupManifest, AManifestCutAnywhereHoldsOnlyItsWholeLines) {
  const std::string text = closed();
  // The longest cut lacks just the final line end, and even then the closing line must not count.
  for (std::size_t length = 0; length < text.size(); ++length) {
    BackupRecord record = read_manifest(text.substr(0, length));
    EXPECT_FALSE(record.closed) << "cut at " << length;
    EXPECT_LE(record.holding, length) << "cut at " << length;
    // A cut exactly at a line end leaves whole lines, so holding equals length and nothing is
    // torn; the same goes for length 0.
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
    // find takes the first occurrence, which for all these rows lies in the header, so not even
    // the numbers hold. If a row's text were absent, replace would throw out_of_range, so the row
    // could not pass unnoticed.
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    BackupRecord record = read_manifest(edited);
    EXPECT_FALSE(record.closed) << c.name;
    EXPECT_TRUE(record.torn) << c.name;
    EXPECT_FALSE(record.numbers) << c.name;
  }
  // A record edited: the lines before it hold, it and those after do not.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"size 543", "size 544"},
                                 {"mode 0640", "mode 0644"},
                                 {"aaaa", "aaab"},
                                 {"kept USERS", "kept OTHER"}}) {
    std::string edited = text;
    // Each edit strikes the line of USERS.DAT, the first after the header. The numbers therefore
    // hold, but no kept record does, not even the untouched one that follows.
    edited.replace(edited.find(from), from.size(), to);
    BackupRecord record = read_manifest(edited);
    EXPECT_TRUE(record.numbers) << to;
    EXPECT_FALSE(record.closed) << to;
    EXPECT_TRUE(record.torn) << to;
    EXPECT_TRUE(record.kept.empty()) << to;
  }
}

TEST(BackupManifest, ALineWhoseCheckHoldsButHasNoPlaceThereEndsWhatHolds) {
  static const struct {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"a line after the closing line", {closed_line(0), closed_line(0)}},
      {"a closing line with the wrong count", {closed_line(1)}},
      {"a name dropped that was never kept", {dropped_line("USERS.DAT")}},
      {"a digest cut short",
       {"kept A.DAT size 1 mode 0644 modified 1.000000000 sha256 ab made " + std::string(64, 'a')}},
      {"a time without its nanoseconds",
       {"kept A.DAT size 1 mode 0644 modified 1 sha256 " + std::string(64, 'a') + " made " +
        std::string(64, 'a')}},
      {"a mode that is not octal",
       {"kept A.DAT size 1 mode 0698 modified 1.000000000 sha256 " + std::string(64, 'a') +
        " made " + std::string(64, 'a')}},
      {"a word of another kind", {"restored A.DAT"}},
  };
  for (const auto& c : cases) {
    ManifestChain chain;
    std::string text = manifest_header(chain, "C:\\BBS\\DATA", "x", {1, 2});
    // The chain gives these lines correct checks, so only their content or their place can make
    // the reader stop. In the second row, for example, the closing line counts 1 where nothing was
    // kept.
    for (const std::string& line : c.lines) text += chain.line(line);
    BackupRecord record = read_manifest(text);
    EXPECT_TRUE(record.torn) << c.name;
    EXPECT_TRUE(record.numbers) << c.name;
  }
}

TEST(BackupManifest, ControlBytesInANameDoNotBreakALine) {
  ManifestChain chain;
  std::string text = manifest_header(chain, "C:\\A\nB\x7f", "x", {1, 2});
  BackupRecord record = read_manifest(text);
  // The line feed and the 7Fh each come back as a question mark. A raw line feed would split the
  // header line in two, but the name read back is no longer the exact name given.
  EXPECT_EQ(record.data_directory, "C:\\A?B?");
  EXPECT_FALSE(record.torn);
}

}  // namespace
}  // namespace renumbra
