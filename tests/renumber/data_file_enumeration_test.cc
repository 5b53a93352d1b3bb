/*
 * Tests how a directory listing decides which data files are renumbered: first the column test on
 * single lines, then whole runs. A run test puts records on disk, passes a listing through
 * renumber_with_listing and compares the files' bytes afterwards, so listing and directory may
 * disagree on purpose.
 */
#include "renumber/data_file_enumeration.h"

#include <gtest/gtest.h>

#include "support/host_fixture.h"
#include "support/installation.h"

namespace renumbra {
namespace {

using testing::file_number;
using testing::kAnyAddress;

using testing::data_record;

TEST(DataFileEnumeration, SelectsLinesWhoseExtensionColumnsReadDat) {
  static const struct {
    Bytes line;
    bool selected;
  } cases[] = {
      {"USERS    DAT     1,234 12-22-26  11:27a", true},
      {"USERS    dat", true},
      {"USERS    Dat", true},
      {"USERS    DA", false},
      {"USERS    DATA", true},  // only columns 10-12 count
      {"USERS    TXT     1,234", false},
      {" Volume in drive C has no label", false},
      {"", false},
  };
  // Five letters and four blanks fill columns 1 to 9, so the extension begins at column 10.
  for (const auto& c : cases) EXPECT_EQ(names_data_file(c.line), c.selected) << c.line;
}

class EnumerationTest : public testing::HostFixture {
 protected:
  std::string data() { return c_root / "BBS/DATA"; }
  void put(const std::string& name) {
    testing::write_file(data() + "/" + name, data_record(1, 300, 300));
  }
  // Compares the whole record, so it is true only if both node fields became 400 and no other byte
  // changed.
  bool renumbered(const std::string& name) {
    return testing::read_file(data() + "/" + name) == data_record(1, 400, 400);
  }
  // The listing must be written and its directory made current before renumber_listed_files, which
  // is passed neither. finish comes last, so that replacements still waiting are on disk when the
  // test looks.
  void renumber_with_listing(const Bytes& listing) {
    testing::write_file(data() + "/renumbra.tmp", listing);
    host->drives().change_directory(kAnyAddress, "C:\\BBS\\DATA");
    RunState state;
    state.current_node = 300;
    state.future_node = 400;
    renumber_listed_files(state, *host);
    host->replacements().finish(kAnyAddress, kAnyAddress);
  }
};

TEST_F(EnumerationTest, ALineIsExaminedOnlyWhenMoreOfTheListingFollowsIt) {
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) put(name);
  renumber_with_listing(
      "A        DAT\r\n"
      "B        dat\r\n"
      "C        DAT\r\n");  // the last line: never examined
  EXPECT_TRUE(renumbered("A.DAT"));
  EXPECT_TRUE(renumbered("B.DAT"));
  EXPECT_FALSE(renumbered("C.DAT"));
  EXPECT_FALSE(testing::exists(data() + "/renumbra.tmp"));
}

TEST_F(EnumerationTest, AOneLineListingOrAnEndMarkExaminesNothingAfterIt) {
  for (const char* name : {"A.DAT", "B.DAT"}) put(name);
  renumber_with_listing("A        DAT\r\n");
  EXPECT_FALSE(renumbered("A.DAT"));
  // A.DAT still holds 300, because its only line was the last one before. Now a summary follows
  // it, and the 1Ah ends the listing ahead of B's line. The literal is split there because B is a
  // hex digit and would join the escape.
  renumber_with_listing(
      Bytes("A        DAT\r\nsummary\r\n\x1a"
            "B        DAT\r\nmore\r\n"));
  EXPECT_TRUE(renumbered("A.DAT"));
  EXPECT_FALSE(renumbered("B.DAT"));
}

TEST_F(EnumerationTest, AnEmptyListingIsInputPastEndAndStaysBehind) {
  try {
    renumber_with_listing("");
    FAIL();
  } catch (const Failure& failure) {
    // The failure leaves the run before the listing is deleted, which is why the file is still
    // there below.
    EXPECT_EQ(failure.error_number(), 62);
  }
  EXPECT_TRUE(testing::exists(data() + "/renumbra.tmp"));
}

TEST_F(EnumerationTest, AListedNameWithNoDataFileIsSkipped) {
  put("B.DAT");
  renumber_with_listing("GONE     DAT\r\nB        DAT\r\nsummary\r\n");
  EXPECT_TRUE(renumbered("B.DAT"));
  EXPECT_EQ(testing::names_in(data()), std::vector<std::string>{"B.DAT"});
}

}  // namespace
}  // namespace renumbra
