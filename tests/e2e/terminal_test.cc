// The dialogue in a real terminal: tmux runs the built program, types at it and reads its screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "support/installation.h"
#include "support/run_program.h"
#include "support/tmux.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::framed;
using testing::Installation;
using testing::kFirstPrompt;
using testing::kSecondPrompt;
using testing::read_file;
using testing::Tmux;

const std::string kRefusal = "*** This program must be run from your main ZOLV directory ***";

// Where the program's standard error goes: to the terminal, or to a file that a failure shows.
enum class ErrorOutput { kOnTheTerminal, kInAFile };

// renumbra in a terminal of its own, started in `directory` of the installation; the shell
// around it notes the terminal mode before and after, and the exit status.
class TerminalRun {
 public:
  // `settings` are env(1)'s words for the program's environment: "TERM=dumb", "-u TERM".
  TerminalRun(const Installation& bbs, const std::string& directory, int rows = 25,
              const std::string& settings = "",
              ErrorOutput error_output = ErrorOutput::kOnTheTerminal)
      : bbs_(bbs) {
    std::string root = bbs.root();
    std::string errors = error_output == ErrorOutput::kInAFile ? " 2> \"" + root + "/err\"" : "";
    std::string command = "cd '" + directory + "' && stty -a > '" + root + "/before' && " + "env " +
                          settings + " RENUMBRA_DRIVE_C='" + root + "' sh -c 'echo $$ > \"" + root +
                          "/pid\"; exec " + RENUMBRA_BINARY + errors + "'; echo $? > '" + root +
                          "/status.tmp'; stty -a > '" + root + "/after'; mv '" + root +
                          "/status.tmp' '" + root + "/status'; exec sleep 600";
    tmux_ = std::make_unique<Tmux>(80, rows, command);
  }

  Tmux& terminal() { return *tmux_; }

  // What the run has shown so far: the screen, and standard error where it went to a file.
  std::string seen() { return testing::seen_in(*tmux_, bbs_.root() + "/err"); }

  void answer(const std::string& prompt, const std::string& reply) {
    ASSERT_TRUE(tmux_->wait_for_text(prompt)) << "no prompt: " << prompt << "\n" << seen();
    tmux_->type(reply);
    tmux_->keys({"Enter"});
  }

  // The exit status, once the program has ended; the terminal mode must be as it was.
  int status() {
    std::string path = bbs_.root() + "/status";
    if (!testing::wait_for_file(path)) return -1;
    EXPECT_EQ(read_file(bbs_.root() + "/before"), read_file(bbs_.root() + "/after"))
        << "the terminal mode was not restored";
    return std::stoi(read_file(path));
  }

  int pid() {
    testing::wait_for_file(bbs_.root() + "/pid");
    return std::stoi(read_file(bbs_.root() + "/pid"));
  }

 private:
  const Installation& bbs_;
  std::unique_ptr<Tmux> tmux_;
};

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(Terminal, TheScreenAfterTheBannerAndTwoReplies) {
  Installation bbs;
  std::string elsewhere = bbs.make_outside_directory();
  TerminalRun run(bbs, elsewhere);
  ASSERT_TRUE(run.terminal().wait_for_text(kFirstPrompt));
  EXPECT_EQ(run.terminal().cursor(), std::make_pair(5, 43));
  run.answer(kFirstPrompt, "300");
  run.answer(kSecondPrompt, "400");
  EXPECT_EQ(run.status(), 2);
  std::vector<std::string> rows = run.terminal().screen();
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0], "Renumbra Version 2.0");
  EXPECT_EQ(rows[1], "====================");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], kFirstPrompt + "300");
  EXPECT_EQ(rows[5], kSecondPrompt + "400");
  // The refusal starts where the cursor stood after the replies: row 7, column 1; its
  // explanation follows on standard error, the same terminal here.
  EXPECT_EQ(rows[6], kRefusal);
  EXPECT_EQ(rows[7].rfind("renumbra: database.cfg was not found in ", 0), 0u) << rows[7];
}

TEST_F(Terminal, ALongReplyGoesOnInTheNextRow) {
  Installation bbs;
  std::string elsewhere = bbs.make_outside_directory();
  TerminalRun run(bbs, elsewhere);
  run.answer(kFirstPrompt, std::string(50, '0'));
  run.answer(kSecondPrompt, "1");
  EXPECT_EQ(run.status(), 2);
  std::vector<std::string> rows = run.terminal().screen();
  ASSERT_GE(rows.size(), 9u);
  EXPECT_EQ(rows[4], kFirstPrompt + std::string(38, '0'));
  EXPECT_EQ(rows[5], std::string(12, '0'));
  EXPECT_EQ(rows[6], kSecondPrompt + "1");
  EXPECT_EQ(rows[7], kRefusal);
}

// Each key is pressed once the screen shows what the one before did, as a person types: an
// Escape is told from the start of a key's sequence by the wait after it.
TEST_F(Terminal, EditingKeysShapeTheReply) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  TerminalRun run(bbs, bbs.main(), 25, "", ErrorOutput::kInAFile);
  ASSERT_TRUE(run.terminal().wait_for_text(kFirstPrompt)) << run.seen();
  Tmux& t = run.terminal();
  auto shows = [&](const char* pressed, const std::string& reply) {
    std::string row = kFirstPrompt + reply;
    row.erase(row.find_last_not_of(' ') + 1);  // the screen is read without its last blanks
    EXPECT_TRUE(t.wait_for([&](const auto& rows) { return rows.size() > 4 && rows[4] == row; }))
        << "after " << pressed << " the reply should be \"" << reply << "\"\n"
        << run.seen();
  };
  t.type("12");
  shows("1 2", "12");
  t.keys({"BSpace"});  // 127
  shows("Backspace", "1");
  t.keys({"C-h"});  // 8
  shows("Ctrl+H", "");
  t.type("39");
  shows("3 9", "39");
  t.keys({"Left"});  // ESC [ D
  shows("Left", "3");
  t.bytes("1b 4f 44");  // ESC O D
  shows("Left as ESC O D", "");
  t.type("999");
  shows("9 9 9", "999");
  t.keys({"Escape"});
  shows("Escape", "");
  // Keys that do nothing: other arrows, function keys, control characters, bytes above 126.
  t.keys({"Up", "Right", "F1", "F5", "Home", "C-a", "Tab"});
  t.bytes("e4 7f");  // a byte above 126, then one Backspace on the empty reply
  t.type("300");
  shows("keys that do nothing, then 3 0 0", "300");
  t.keys({"Enter"});
  run.answer(kSecondPrompt, "400");
  EXPECT_EQ(run.status(), 0) << run.seen();
  EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400)) << run.seen();
}

TEST_F(Terminal, AReplyHoldsAtMost255Characters) {
  Installation bbs;
  std::string elsewhere = bbs.make_outside_directory();
  TerminalRun run(bbs, elsewhere);
  ASSERT_TRUE(run.terminal().wait_for_text(kFirstPrompt));
  Tmux& t = run.terminal();
  auto sevens = [](const std::vector<std::string>& rows) {
    long count = 0;
    for (const std::string& row : rows) count += std::count(row.begin(), row.end(), '7');
    return count;
  };
  t.type(std::string(256, '7'));
  EXPECT_TRUE(t.wait_for([&](const auto& rows) { return sevens(rows) == 255; }));
  t.keys({"BSpace"});
  EXPECT_TRUE(t.wait_for([&](const auto& rows) { return sevens(rows) == 254; }));
  t.keys({"Escape"});
  EXPECT_TRUE(t.wait_for([&](const auto& rows) { return sevens(rows) == 0; }));
  t.type("300");
  t.keys({"Enter"});
  run.answer(kSecondPrompt, "400");
  EXPECT_EQ(run.status(), 2);
  EXPECT_EQ(t.screen()[4], kFirstPrompt + "300");
}

TEST_F(Terminal, TheProgressLineIsOverwrittenInPlace) {
  Installation bbs;
  bbs.put_data("AAAAAAAA.DAT", data_record(1, 300, 300));
  bbs.put_data("B.DAT", data_record(1, 300, 300));
  TerminalRun run(bbs, bbs.main());
  run.answer(kFirstPrompt, "300");
  run.answer(kSecondPrompt, "400");
  EXPECT_EQ(run.status(), 0);
  std::vector<std::string> rows = run.terminal().screen();
  ASSERT_GE(rows.size(), 16u);
  for (int row = 6; row < 14; ++row) EXPECT_EQ(rows[row], "") << "row " << row + 1;
  EXPECT_EQ(rows[14], "B");
  EXPECT_EQ(run.terminal().cursor(), std::make_pair(16, 1));
  EXPECT_EQ(bbs.data_file("AAAAAAAA.DAT"), data_record(1, 400, 400));
}

TEST_F(Terminal, TheBreakKeyAtEitherPromptChangesNothing) {
  for (int prompt = 0; prompt < 2; ++prompt) {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    TerminalRun run(bbs, bbs.main());
    if (prompt == 1) run.answer(kFirstPrompt, "300");
    ASSERT_TRUE(run.terminal().wait_for_text(prompt == 0 ? kFirstPrompt : kSecondPrompt));
    run.terminal().type("12");
    run.terminal().keys({"C-c"});
    EXPECT_EQ(run.status(), 130) << "prompt " << prompt + 1;
    // The row of the half-typed reply was ended: what follows starts a row of its own.
    EXPECT_EQ(run.terminal().cursor(), std::make_pair(prompt == 0 ? 6 : 7, 1));
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 300, 300));
    EXPECT_EQ(testing::names_in(bbs.main()),
              (std::vector<std::string>{"DATA", "database.cfg", "syspaths.cfg"}));
    for (const std::string& row : run.terminal().screen()) {
      EXPECT_EQ(row.find("Error"), std::string::npos) << row;
    }
  }
}

TEST_F(Terminal, TheBreakKeyDuringTheRewriteCompletesTheFileUnderWay) {
  Installation bbs;
  constexpr int kFiles = 1500;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    names.push_back(name);
    bbs.put_data(name, data_record(1, 300, 300));
  }
  TerminalRun run(bbs, bbs.main());
  run.answer(kFirstPrompt, "300");
  run.answer(kSecondPrompt, "400");
  ASSERT_TRUE(run.terminal().wait_for(
      [](const auto& rows) { return rows.size() > 14 && rows[14].rfind("F0", 0) == 0; }));
  run.terminal().keys({"C-c"});
  int status = run.status();
  int renumbered = 0;
  bool untouched_seen = false;
  for (const std::string& name : names) {
    Bytes now = bbs.data_file(name);
    if (now == data_record(1, 400, 400)) {
      EXPECT_FALSE(untouched_seen) << name << " was renumbered after an untouched file";
      ++renumbered;
    } else {
      EXPECT_EQ(now, data_record(1, 300, 300)) << name;
      untouched_seen = true;
    }
  }
  EXPECT_GT(renumbered, 0);
  std::printf("break during the rewrite: %d of %d files renumbered\n", renumbered, kFiles);
  // No companion is left: the file under way was completed and replaced.
  for (const std::string& name : testing::names_in(bbs.data())) {
    EXPECT_EQ(name.find(".NEW"), std::string::npos) << name;
  }
  if (renumbered < kFiles) {
    EXPECT_EQ(status, 130);
    // Standard error, the same terminal here, says how far the run got.
    std::string progress = "stopped after " + std::to_string(renumbered) +
                           (renumbered == 1 ? " data file" : " data files") + " renumbered";
    EXPECT_TRUE(run.terminal().wait_for_text(progress)) << progress << "\n" << run.seen();
  }
}

TEST_F(Terminal, TheTerminalModeIsRestoredHoweverTheRunEnds) {
  {
    Installation bbs("C:\\BBS\\NOWHERE");
    TerminalRun run(bbs, bbs.main());
    run.answer(kFirstPrompt, "300");
    run.answer(kSecondPrompt, "400");
    EXPECT_EQ(run.status(), 1);
    EXPECT_TRUE(run.terminal().wait_for_text("Error  76  at Address  410 "));
  }
  {
    Installation bbs;
    TerminalRun run(bbs, bbs.main());
    ASSERT_TRUE(run.terminal().wait_for_text(kFirstPrompt));
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.status(), 130);
  }
  {
    Installation bbs;
    bbs.put_data("USERS.DAT", data_record(1, 300, 300));
    TerminalRun run(bbs, bbs.main(), 12);  // smaller than the 25 rows the screen has
    run.answer(kFirstPrompt, "300");
    run.answer(kSecondPrompt, "400");
    EXPECT_EQ(run.status(), 0);
    EXPECT_TRUE(run.terminal().wait_for_text("USERS"));
    EXPECT_EQ(bbs.data_file("USERS.DAT"), data_record(1, 400, 400));
  }
}

TEST_F(Terminal, ATermThatCannotMoveTheCursorGetsThePlainTranscript) {
  for (const char* settings : {"TERM=dumb", "TERM=", "-u TERM"}) {
    Installation bbs;
    bbs.put_data("AAAAAAAA.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    TerminalRun run(bbs, bbs.main(), 25, settings);
    ASSERT_TRUE(run.terminal().wait_for_text(kFirstPrompt)) << settings;
    // The keyboard is still raw: the program itself takes the Backspace.
    run.terminal().type("39");
    run.terminal().keys({"BSpace"});
    run.terminal().type("00");
    run.terminal().keys({"Enter"});
    run.answer(kSecondPrompt, "400");
    EXPECT_EQ(run.status(), 0) << settings;
    // Row after row, as on a pipe: the progress line is not placed on row 15.
    std::vector<std::string> rows = run.terminal().screen();
    ASSERT_GE(rows.size(), 9u);
    EXPECT_EQ(rows[0], "Renumbra Version 2.0") << settings;
    EXPECT_EQ(rows[4], kFirstPrompt + "300") << settings;
    EXPECT_EQ(rows[5], kSecondPrompt + "400") << settings;
    EXPECT_EQ(rows[6], "AAAAAAAA") << settings;
    EXPECT_EQ(rows[7], "B") << settings;
    EXPECT_EQ(rows[8], "") << settings;
    EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 400, 400));
  }
}

TEST_F(Terminal, ANameOfOtherLettersTakesEightColumnsOnTheProgressLine) {
  Installation bbs;
  bbs.put_data("AAAAAAAA.DAT", data_record(1, 300, 300));
  bbs.put_data("\xC3\x84\xC3\x96\xC3\x9C.DAT", data_record(1, 300, 300));  // ÄÖÜ
  TerminalRun run(bbs, bbs.main());
  run.answer(kFirstPrompt, "300");
  run.answer(kSecondPrompt, "400");
  EXPECT_EQ(run.status(), 0);
  std::vector<std::string> rows = run.terminal().screen();
  ASSERT_GE(rows.size(), 16u);
  // No letter of the longer name before it is left on the row.
  EXPECT_EQ(rows[14], "\xC3\x84\xC3\x96\xC3\x9C");
  EXPECT_EQ(run.terminal().cursor(), std::make_pair(16, 1));
}

// The stop key under a shell with job control: the terminal is given back while the program is
// stopped and taken again when it is continued in the foreground.
TEST_F(Terminal, TheStopKeyGivesTheTerminalBackUntilTheProgramContinues) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  std::string root = bbs.root();
  // dash keeps the terminal's mode as a stopped program left it, so what is seen is the
  // program's own doing.
  Tmux t(80, 25, "cd '" + bbs.main() + "' && PS1='shell> ' ENV= exec dash -i");
  ASSERT_TRUE(t.wait_for_text("shell> "));
  auto save_mode = [&](const std::string& name) {
    t.type("stty -a > '" + root + "/mode.tmp' && mv '" + root + "/mode.tmp' '" + root + "/" + name +
           "'");
    t.keys({"Enter"});
    return testing::wait_for_file(root + "/" + name);
  };
  ASSERT_TRUE(save_mode("before"));
  t.type("RENUMBRA_DRIVE_C='" + root + "' " + RENUMBRA_BINARY);
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kFirstPrompt));
  t.type("3");
  t.keys({"C-z"});
  ASSERT_TRUE(t.wait_for_text("Stopped"));
  // The whole screen scrolls again, and the shell's report starts a row of its own.
  EXPECT_EQ(t.pane_format("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");
  EXPECT_EQ(t.screen()[4], kFirstPrompt + "3");
  ASSERT_TRUE(save_mode("stopped"));
  EXPECT_EQ(read_file(root + "/before"), read_file(root + "/stopped"))
      << "the terminal mode was not given back";

  t.type("fg");
  t.keys({"Enter"});
  std::string tty = t.pane_format("#{pane_tty}");
  auto raw = [&] {
    std::string mode = testing::run_shell("stty -a -F " + tty, {}).out;
    return mode.find(" -icanon") != std::string::npos && mode.find(" -echo ") != std::string::npos;
  };
  EXPECT_TRUE(testing::wait_until(raw)) << "raw mode did not come back";
  EXPECT_EQ(t.pane_format("#{scroll_region_upper} #{scroll_region_lower}"), "0 23");
  // The reply goes on where it was left.
  t.type("00");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kSecondPrompt));
  EXPECT_EQ(t.screen()[4], kFirstPrompt + "300");
  t.type("400");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text("USERS"));
  EXPECT_TRUE(
      testing::wait_until([&] { return bbs.data_file("USERS.DAT") == data_record(1, 400, 400); }));
  ASSERT_TRUE(save_mode("after"));
  EXPECT_EQ(read_file(root + "/before"), read_file(root + "/after"));
}

TEST_F(Terminal, AStopKeyTheProgramWasStartedToIgnoreStaysIgnored) {
  Installation bbs;
  bbs.put_data("USERS.DAT", data_record(1, 300, 300));
  Tmux t(80, 25, "cd '" + bbs.main() + "' && PS1='shell> ' ENV= exec dash -i");
  ASSERT_TRUE(t.wait_for_text("shell> "));
  t.type("RENUMBRA_DRIVE_C='" + bbs.root() + "' sh -c \"trap '' TSTP; exec " + RENUMBRA_BINARY +
         "\"");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kFirstPrompt));
  t.type("3");
  t.keys({"C-z"});
  t.type("00");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text(kSecondPrompt)) << "the program stopped\n" << framed(t.screen());
  t.type("400");
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for_text("USERS")) << framed(t.screen());
  EXPECT_TRUE(testing::wait_until([&] {
    return bbs.data_file("USERS.DAT") == data_record(1, 400, 400);
  })) << framed(t.screen());
}

}  // namespace
}  // namespace renumbra
