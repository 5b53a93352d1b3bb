/*
 * Tables of names test the host's 8.3 rules: is_valid_short_name decides which names may exist,
 * and NamePattern decides which of them a wildcard selects. Both loops use EXPECT and print the
 * row, so one wrong row does not hide the rest.
 */
#include "host/names/short_name.h"

#include <gtest/gtest.h>

namespace renumbra {
namespace {

TEST(ShortName, KnowsWhichNamesTheHostAllows) {
  static const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"USERS.DAT", true},    {"users.dat", true},
      {"A.B", true},          {"NOEXT", true},
      {"$&!.DAT", true},      {"A(B)~1.DAT", true},
      {"`{}'@^#%.-_", true},  {"\xe9T\xe9.DAT", true},
      {"12345678.123", true}, {"123456789.DAT", false},
      {"A.DATA", false},      {".DAT", false},
      {"A.", false},          {"A.B.C", false},
      {"MY FILE.DAT", false}, {"A+B.DAT", false},
      {"A;B.DAT", false},     {"A[1].DAT", false},
      {"A*.DAT", false},      {"", false},
      {"A=B.DAT", false},     {"A,B.DAT", false},
      {"\x01.DAT", false},    {"A\"B.DAT", false},
  };
  // Neighbouring rows mark the limits: eight characters before the dot pass and nine fail, three
  // after it pass and four fail.
  for (const auto& c : cases) EXPECT_EQ(is_valid_short_name(c.name), c.valid) << c.name;
}

TEST(ShortName, MatchesPatternsFieldByField) {
  static const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.dat", "USERS.DAT", true},
      {"*.DAT", "users.Dat", true},
      {"*.dat", "USERS.DA", false},
      {"*.dat", "DAT", false},
      {"*.*", "NOEXT", true},
      {"*", "NOEXT", true},
      {"*", "A.DAT", false},
      {"U?ERS.*", "USERS.TXT", true},
      {"current.tmp", "CURRENT.TMP", true},
      {"current.tmp", "CURRENT.TM", false},
  };
  // Name and extension are matched apart: * alone refuses A.DAT, whose extension it does not
  // cover, while *.* accepts NOEXT, whose extension is empty.
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern(c.pattern).matches(c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace renumbra
