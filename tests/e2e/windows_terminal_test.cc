// The console of renumbra.exe, the Windows build, under Wine in a real terminal: tmux runs it,
// types at it and reads its screen, which Wine's console draws from what the program places.
// Skipped unless RENUMBRA_WINDOWS_BUILD names the build's folder (scripts/test does).

#include <gtest/gtest.h>

#include <optional>

#include "support/installation.h"
#include "support/tmux.h"
#include "support/wine.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Installation;
using testing::kFirstPrompt;
using testing::kSecondPrompt;
using testing::read_file;
using testing::Tmux;
using testing::windows_path;
using testing::WindowsBuild;

// What goes to a file instead of the console: standard error (a failure shows it), or standard
// output, or nothing.
enum class InAFile { kErrors, kOutput, kNothing };

// renumbra.exe under Wine in a terminal of its own, started in `directory` (the installation's
// main directory when empty) with drive C: at the installation's root; the exit status goes to
// a file.
class WineTerminalRun {
 public:
  WineTerminalRun(const WindowsBuild& build, const Installation& bbs,
                  InAFile in_a_file = InAFile::kErrors, const std::string& directory = "")
      : root_(bbs.root()) {
    std::string command = "cd '" + (directory.empty() ? bbs.main() : directory) + "' && env";
    for (const auto& [name, value] : build.environment())
      command += " " + name + "='" + value + "'";
    command +=
        " RENUMBRA_DRIVE_C='" + windows_path(root_) + "' wine '" + build.program("renumbra") + "'";
    if (in_a_file == InAFile::kOutput) command += " > '" + root_ + "/out'";
    if (in_a_file != InAFile::kNothing) command += " 2> '" + root_ + "/err'";
    command += "; echo $? > '" + root_ + "/status.tmp'; mv '" + root_ + "/status.tmp' '" + root_ +
               "/status'; exec sleep 600";
    tmux_ = std::make_unique<Tmux>(80, 25, command);
  }

  Tmux& terminal() { return *tmux_; }

  std::string seen() { return testing::seen_in(*tmux_, root_ + "/err"); }

  // The exit status, once the program has ended; -1 when it did not end.
  int status() {
    std::string path = root_ + "/status";
    if (!testing::wait_for_file(path)) return -1;
    return std::stoi(read_file(path));
  }

 private:
  std::string root_;
  std::unique_ptr<Tmux> tmux_;
};

class WindowsTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    build = WindowsBuild::from_environment();
    if (!build) GTEST_SKIP() << "RENUMBRA_WINDOWS_BUILD names no Windows build";
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    if (!testing::exists(build->program("renumbra"))) {
      GTEST_SKIP() << build->program("renumbra") << " is not built";
    }
    // Wine makes its prefix on the first start, which takes longer than a wait on the screen.
    static bool prefix_made = false;
    if (!prefix_made) {
      Installation bbs;
      testing::ProgramRun version = build->run(bbs, "");
      version.arguments = {"--version"};
      testing::run_renumbra(version);
      prefix_made = true;
    }
  }

  std::optional<WindowsBuild> build;
};

// Each key is pressed once the screen shows what the one before did, as a person types.
TEST_F(WindowsTerminal, EditingKeysShapeTheRepliesAndTheScreenIsDrawnInPlace) {
  Installation bbs;
  bbs.put_data("AAAAAAAA.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  WineTerminalRun run(*build, bbs);
  Tmux& t = run.terminal();
  ASSERT_TRUE(t.wait_for_text(kFirstPrompt)) << run.seen();
  EXPECT_EQ(t.cursor(), std::make_pair(5, 43)) << run.seen();
  auto shows = [&](int row, const std::string& prompt, const char* pressed,
                   const std::string& reply) {
    std::string wanted = prompt + reply;
    wanted.erase(wanted.find_last_not_of(' ') + 1);  // the screen is read without its last blanks
    EXPECT_TRUE(t.wait_for([&](const auto& rows) {
      return static_cast<int>(rows.size()) >= row && rows[row - 1] == wanted;
    })) << "after "
        << pressed << " the reply should be \"" << reply << "\"\n"
        << run.seen();
  };
  auto first = [&](const char* pressed, const std::string& reply) {
    shows(5, kFirstPrompt, pressed, reply);
  };
  t.type("12");
  first("1 2", "12");
  t.keys({"BSpace"});
  first("Backspace", "1");
  t.keys({"C-h"});
  first("Ctrl+H", "");
  t.type("39");
  first("3 9", "39");
  t.keys({"Left"});
  first("Left", "3");
  t.type("999");
  first("9 9 9", "3999");
  t.keys({"Escape"});
  first("Escape", "");
  // Keys that do nothing: the other arrows, Home, End, Delete, function keys, Tab.
  t.keys({"Up", "Right", "Home", "End", "DC", "F1", "Tab"});
  t.type("300");
  first("keys that do nothing, then 3 0 0", "300");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kSecondPrompt)) << run.seen();
  t.type("45");
  shows(6, kSecondPrompt, "4 5", "45");
  t.keys({"BSpace"});
  shows(6, kSecondPrompt, "Backspace", "4");
  t.type("00");
  t.keys({"Enter"});
  EXPECT_EQ(run.status(), 0) << run.seen();
  std::vector<std::string> rows = t.screen();
  ASSERT_GE(rows.size(), 16u) << run.seen();
  EXPECT_EQ(rows[0], "Renumbra Version 2.0");
  EXPECT_EQ(rows[1], "====================");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], kFirstPrompt + "300");
  EXPECT_EQ(rows[5], kSecondPrompt + "400");
  // The progress line is placed on row 15, each name over the one before.
  for (int row = 6; row < 14; ++row) EXPECT_EQ(rows[row], "") << "row " << row + 1;
  EXPECT_EQ(rows[14], "B") << run.seen();
  EXPECT_EQ(bbs.data_file("AAAAAAAA.DAT"), data_record(1, 400, 400));
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400));
}

TEST_F(WindowsTerminal, ALongReplyGoesOnInTheNextRow) {
  Installation bbs;
  WineTerminalRun run(*build, bbs, InAFile::kErrors, bbs.make_outside_directory());
  Tmux& t = run.terminal();
  ASSERT_TRUE(t.wait_for_text(kFirstPrompt)) << run.seen();
  t.type(std::string(50, '0'));
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kSecondPrompt)) << run.seen();
  t.type("1");
  t.keys({"Enter"});
  EXPECT_EQ(run.status(), 2) << run.seen();
  std::vector<std::string> rows = t.screen();
  ASSERT_GE(rows.size(), 8u);
  // 38 columns are left on the prompt's row; the 39th character starts the next one.
  EXPECT_EQ(rows[4], kFirstPrompt + std::string(38, '0')) << run.seen();
  EXPECT_EQ(rows[5], std::string(12, '0')) << run.seen();
  EXPECT_EQ(rows[6], kSecondPrompt + "1") << run.seen();
  EXPECT_EQ(rows[7], "*** This program must be run from your main ZOLV directory ***")
      << run.seen();
}

TEST_F(WindowsTerminal, CtrlCAtEitherPromptEndsTheRunWith130AndChangesNothing) {
  for (int prompt = 0; prompt < 2; ++prompt) {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    WineTerminalRun run(*build, bbs);
    Tmux& t = run.terminal();
    ASSERT_TRUE(t.wait_for_text(kFirstPrompt)) << run.seen();
    if (prompt == 1) {
      t.type("300");
      t.keys({"Enter"});
      ASSERT_TRUE(t.wait_for_text(kSecondPrompt)) << run.seen();
    }
    t.type("12");
    ASSERT_TRUE(t.wait_for_text((prompt == 0 ? kFirstPrompt : kSecondPrompt) + "12"));
    t.keys({"C-c"});
    EXPECT_EQ(run.status(), 130) << "prompt " << prompt + 1 << "\n" << run.seen();
    // The row of the half-typed reply was ended: what follows starts a row of its own.
    EXPECT_EQ(t.cursor(), std::make_pair(prompt == 0 ? 6 : 7, 1)) << run.seen();
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300));
    EXPECT_EQ(testing::names_in(bbs.main()),
              (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}));
  }
}

// The explanation on standard error, the same console here, shows a name's letters as they are.
TEST_F(WindowsTerminal, AnExplanationOnTheConsoleShowsTheLettersOfAName) {
  Installation bbs;
  std::string elsewhere = bbs.root() + "/\xC3\x84\xC3\x96\xC3\x9C";  // ÄÖÜ
  testing::make_directory(elsewhere);
  WineTerminalRun run(*build, bbs, InAFile::kNothing, elsewhere);
  Tmux& t = run.terminal();
  ASSERT_TRUE(t.wait_for_text(kFirstPrompt)) << run.seen();
  t.type("300");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kSecondPrompt)) << run.seen();
  t.type("400");
  t.keys({"Enter"});
  EXPECT_EQ(run.status(), 2) << run.seen();
  EXPECT_TRUE(t.wait_for_text("\xC3\x84\xC3\x96\xC3\x9C")) << run.seen();
}

// Standard output in a file while the keyboard is the console: the file gets the plain
// transcript, as on Linux, and the keys are still read one by one.
TEST_F(WindowsTerminal, OutputToAFileIsThePlainTranscript) {
  Installation bbs;
  bbs.put_data("AAAAAAAA.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  WineTerminalRun run(*build, bbs, InAFile::kOutput);
  Tmux& t = run.terminal();
  std::string out = bbs.root() + "/out";
  auto written = [&](const std::string& text) {
    return testing::wait_until([&] { return read_file(out).find(text) != std::string::npos; });
  };
  ASSERT_TRUE(written(kFirstPrompt)) << read_file(out);
  t.type("39");
  t.keys({"BSpace"});
  t.type("00");
  t.keys({"Enter"});
  ASSERT_TRUE(written(kSecondPrompt)) << read_file(out);
  t.type("400");
  t.keys({"Enter"});
  EXPECT_EQ(run.status(), 0) << run.seen() << "output:\n" << read_file(out);
  EXPECT_EQ(read_file(out), "Renumbra Version 2.0\n====================\n\n\n" + kFirstPrompt +
                                "39\b \b00\n" + kSecondPrompt + "400\nAAAAAAAA\nB       \n");
  EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400));
}

}  // namespace
}  // namespace renumbra
