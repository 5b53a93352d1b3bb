// Names from the disk as the operator sees them: in the report, on the progress line and on
// standard error no byte reaches a terminal that it would act on, characters stay whole and
// names are padded by the columns they take.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/installation.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::ProgramResult;
using testing::ProgramRun;

// True when the text is valid UTF-8 (shortest forms, no surrogates) and holds no control but
// the line end.
bool shows_safely(const Bytes& text) {
  for (std::size_t at = 0; at < text.size();) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n') || lead == 0x7F) return false;
      ++at;
      continue;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return false;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x80 && c <= 0x9F) return false;
    at += length;
  }
  return true;
}

TEST(NamesShown, TheReportShowsEachNameWholeInTwelveColumnsAndNoControlByte) {
  static const struct {
    const char* name;
    Bytes file;
    Bytes shown;  // the report line's first 12 columns
  } cases[] = {
      {"plain", "USERS.DAT", "USERS.DAT   "},
      {"the byte 0x9B, a control sequence to some terminals", "\x9B.DAT", "?.DAT       "},
      {"0x9B between letters",
       "A\x9B"
       "B.DAT",
       "A?B.DAT     "},
      {"two-byte letters", "\xC3\x84\xC3\x96.DAT", "\xC3\x84\xC3\x96.DAT      "},
      {"a letter whose second byte is in the C1 range", "\xC4\x80.DAT", "\xC4\x80.DAT       "},
      {"wide letters", "\xE6\x97\xA5\xE6\x9C\xAC.DAT", "\xE6\x97\xA5\xE6\x9C\xAC.DAT    "},
  };
  Installation bbs;
  for (const auto& c : cases) bbs.put_data(c.file, data_record(1, 300, 300));
  ProgramRun run;
  run.arguments = {"--report"};
  run.input = "300\n400\n";
  ProgramResult result = bbs.run_with(run);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_TRUE(shows_safely(result.out)) << result.out;
  for (const auto& c : cases) {
    Bytes line = c.shown + "             1 record   2 node fields changed\n";
    EXPECT_NE(result.out.find("\n" + line), Bytes::npos) << c.name << "\n" << result.out;
    EXPECT_EQ(bbs.data_file(c.file), data_record(1, 400, 400)) << c.name;
  }
}

TEST(NamesShown, AnExplanationEscapesWhatATerminalWouldActOn) {
  Installation bbs;
  std::string name =
      "A\x9B"
      "B.DAT";
  bbs.put_data(name, data_record(1, 300, 300));
  chmod((bbs.data() + "/" + name).c_str(), 0444);  // refused, and named in the explanation
  ProgramResult result = bbs.run("300\n400\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(shows_safely(result.out)) << result.out;
  EXPECT_TRUE(shows_safely(result.err)) << result.err;
  EXPECT_NE(result.err.find("C:\\BBS\\DATA\\A\\x9BB.DAT is read-only"), Bytes::npos) << result.err;
}

}  // namespace
}  // namespace renumbra
