#include "host/names/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/names/directory_index.h"
#include "support/temp_dir.h"

namespace renumbra {
namespace {

using testing::TempDir;
using testing::write_file;

std::vector<std::string> all_of(const NameList& list) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
  return names;
}

TEST(NameList, SortsWithoutRegardToCaseThenByBytes) {
  NameList list;
  for (const char* name : {"b.dat", "A.DAT", "a.dat", "B.DAT", "a.da", "_X", "[Y", "longname.DAT",
                           "LONGNAMEX", "LONGNAME.dat"}) {
    list.add(name);
  }
  list.sort();
  // '[' and '_' lie between the upper- and lower-case letters: folded, both follow Z. Names alike
  // in their first eight letters are told apart by the rest.
  EXPECT_EQ(all_of(list),
            (std::vector<std::string>{"a.da", "A.DAT", "a.dat", "B.DAT", "b.dat", "LONGNAME.dat",
                                      "longname.DAT", "LONGNAMEX", "[Y", "_X"}));
  // A name with no spelling in the list gets an empty range.
  struct {
    const char* name;
    std::size_t first, count;
    bool contained;
  } cases[] = {{"a.DaT", 1, 2, false}, {"A.DAT", 1, 2, true}, {"b.dat", 3, 2, true},
               {"C.DAT", 0, 0, false}, {"a.da", 0, 1, true},  {"", 0, 0, false}};
  for (const auto& c : cases) {
    auto range = list.equal_but_for_case(c.name);
    EXPECT_EQ(range.second - range.first, c.count) << c.name;
    if (c.count > 0) {
      EXPECT_EQ(range.first, c.first) << c.name;
    }
    EXPECT_EQ(list.contains(c.name), c.contained) << c.name;
  }
}

// The sort tells most names apart by their first bytes folded, and the rest byte by byte: its
// order is the one compare_but_for_case gives, whatever the names share, whichever bytes they
// hold and however long they are.
TEST(NameList, SortsAsNamesCompare) {
  std::mt19937 random(7);
  const std::string alphabet = "aAbB0._~\x80\xe9";
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string name = i % 2 ? "F10" : "";  // a series: its names share their first bytes
    std::size_t length = 1 + random() % 12;
    for (std::size_t j = 0; j < length; ++j) name += alphabet[random() % alphabet.size()];
    names.push_back(name);
  }
  NameList list;
  for (const std::string& name : names) list.add(name);
  list.sort();
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return compare_but_for_case(a, b) < 0;
  });
  EXPECT_EQ(all_of(list), names);
}

// More names than one block holds, among them the longest a directory allows.
TEST(NameList, KeepsEveryNameOfALargeDirectory) {
  TempDir dir;
  std::vector<std::string> made;
  for (int i = 0; i < 7000; ++i) made.push_back("F" + std::to_string(i) + ".DAT");
  made.push_back(std::string(255, 'n'));
  for (const std::string& name : made) write_file(dir / name, "");
  NameList list = NameList::of_directory(os::native_file_system(), dir.path());
  ASSERT_EQ(list.size(), made.size());
  for (const std::string& name : made) EXPECT_TRUE(list.contains(name)) << name;
}

// What the layer reports cancels out the way the directory changes: a companion made and then
// renamed over its data file leaves the index as it was read, with the new file found.
TEST(DirectoryIndex, FollowsTheChangesTheLayerReports) {
  TempDir dir;
  write_file(dir / "users.dat", "1");
  DirectoryIndex index(os::native_file_system());
  EXPECT_EQ(index.find(dir.path(), "USERS.DAT", Missing::kLookAgain), "users.dat");
  write_file(dir / "USERS.NEW", "2");
  index.note_added(dir.path(), "USERS.NEW");
  EXPECT_EQ(index.find(dir.path(), "users.new", Missing::kExpected), "USERS.NEW");
  std::filesystem::rename(dir / "USERS.NEW", dir / "users.dat");
  index.note_removed(dir.path(), "USERS.NEW");
  index.note_added(dir.path(), "users.dat");
  EXPECT_EQ(index.find(dir.path(), "users.new", Missing::kExpected), std::nullopt);
  EXPECT_EQ(index.find(dir.path(), "Users.Dat", Missing::kExpected), "users.dat");
  std::remove((dir / "users.dat").c_str());
  index.note_removed(dir.path(), "users.dat");
  EXPECT_EQ(index.find(dir.path(), "USERS.DAT", Missing::kExpected), std::nullopt);
  // A name another program made is found by reading the directory again.
  write_file(dir / "Other.Dat", "3");
  EXPECT_EQ(index.find(dir.path(), "OTHER.DAT", Missing::kLookAgain), "Other.Dat");
}

// A name about to be opened is answered from the listing as read while nothing read there is
// noted removed, and as the index stands otherwise.
TEST(DirectoryIndex, ANameAboutToBeOpenedIsFoundAsTheIndexStandsNow) {
  TempDir dir;
  write_file(dir / "users.dat", "1");
  write_file(dir / "Logs.dat", "2");
  DirectoryIndex index(os::native_file_system());
  ASSERT_EQ(index.find(dir.path(), "LOGS.DAT", Missing::kLookAgain), "Logs.dat");
  auto removed = [&] { index.note_removed(dir.path(), "users.dat"); };
  auto added_back = [&] { index.note_added(dir.path(), "users.dat"); };
  auto gone_and_read_again = [&] {
    index.note_removed(dir.path(), "users.dat");
    std::filesystem::remove(dir / "users.dat");
    index.read_again(dir.path());
  };
  using Found = std::vector<std::pair<const char*, std::optional<std::string>>>;
  const struct {
    const char* step;
    std::function<void()> change;
    Found found;
  } steps[] = {
      {"as read",
       [] {},
       {{"users.dat", "users.dat"}, {"USERS.DAT", "users.dat"}, {"none.dat", std::nullopt}}},
      {"noted removed", removed, {{"users.dat", std::nullopt}, {"Logs.dat", "Logs.dat"}}},
      {"noted added back", added_back, {{"users.dat", "users.dat"}}},
      {"gone, read again",
       gone_and_read_again,
       {{"users.dat", std::nullopt}, {"Logs.dat", "Logs.dat"}}},
  };
  for (const auto& step : steps) {
    step.change();
    for (const auto& [name, found] : step.found) {
      EXPECT_EQ(index.find(dir.path(), name, Missing::kOpenTells), found)
          << step.step << ": " << name;
    }
  }
}

// Helpers look names up, and note companions made and gone, while the run's own thread notes a
// data file removed and added back and reads the directory anew: each helper finds the names
// that stay, and the one that comes and goes as one of its two answers.
TEST(DirectoryIndex, LooksUpBesideChangesAndReadings) {
  TempDir dir;
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) write_file(dir / ("F" + std::to_string(i) + ".DAT"), "x");
  DirectoryIndex index(os::native_file_system());
  ASSERT_TRUE(index.find(dir.path(), "F0.DAT", Missing::kLookAgain));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> helpers;
  for (int t = 0; t < 4; ++t) {
    helpers.emplace_back([&, t] {
      std::string companion = "H" + std::to_string(t) + ".NEW";
      for (int i = 0; !done.load(); i = (i + 1) % kFiles) {
        std::string name = "F" + std::to_string(i) + ".DAT";
        std::optional<std::string> found = index.find(dir.path(), name, Missing::kOpenTells);
        if (i == 7 ? found && *found != name : found != name) ++wrong;
        if (i % 50 == 0) {
          index.note_added(dir.path(), companion);
          index.note_removed(dir.path(), companion);
        }
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    index.note_removed(dir.path(), "F7.DAT");
    index.note_added(dir.path(), "F7.DAT");
    if (round % 20 == 0) index.read_again(dir.path());
  }
  done = true;
  for (std::thread& helper : helpers) helper.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace renumbra
