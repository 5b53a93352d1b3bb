#include "replace/replaced_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace renumbra {
namespace {

// The names come back as they were added, in their order, whatever they share.
TEST(ReplacedNames, GivesBackEachNameAsAddedInItsOrder) {
  const std::string longest(255, 'N');
  const std::string longer(600, 'L');
  struct Case {
    const char* name;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"none", {}},
      {"in the order of a listing", {"F10000.DAT", "F10001.DAT", "F10010.DAT", "F9.DAT", "G.DAT"}},
      {"in no order", {"USERS.DAT", "A.DAT", "nodes.dat", "NODES.DAT", "users.dat"}},
      {"one the start of the next", {"A.DA", "A.DAT", "A.DATA", "A", "AB"}},
      {"the same twice", {"AREAS.DAT", "AREAS.DAT", "AREAS.DAT"}},
      {"sharing start and end", {"ABCABC", "ABC", "ABCABC", "ABCXABC", "XABC", "ABC"}},
      {"long", {longest, longest.substr(0, 254) + "M", longest, "N"}},
      // A name of more bytes than a count can hold, as a name outside ASCII can be elsewhere.
      {"longer than a count", {longer, longer + "X", "X" + longer, longer}},
      {"bytes above 127", {"\x8e\x84.DAT", "\x8e\x85.DAT", "\xff"}},
  };
  for (const Case& c : cases) {
    ReplacedNames replaced;
    for (const std::string& name : c.names) replaced.add(name);
    EXPECT_EQ(replaced.all(), c.names) << c.name;
  }
}

}  // namespace
}  // namespace renumbra
