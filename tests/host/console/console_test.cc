/*
 * Drives a Console from outside and checks three things: the bytes it sends, the row and column it
 * reports, and the reply it makes of the keys. The fixture's tests use two pipes, so the keys must
 * be queued with type() before read_reply() is called, and output() hands back what was sent since
 * it was last called. The last test uses a pseudo-terminal, where TERM decides between screen
 * control and a plain transcript, and where the keyboard mode must be given back at the end.
 */
#include "host/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "support/failure_of.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;

// A console on two pipes: the input is given up front, the output is the plain transcript.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
    // The writing end stays open, so a blocking read of an empty pipe would wait forever in
    // output().
    fcntl(out_[0], F_SETFL, O_NONBLOCK);
    console = std::make_unique<Console>(os::ConsoleStream(in_[0]), os::ConsoleStream(out_[1]),
                                        ErrorAddress::kConsoleOutput, "xterm");
  }
  void TearDown() override {
    // The console goes before its descriptors are closed, so whatever it still does at its end
    // finds them open. After end_input() one entry is -1, for which close() merely fails.
    console.reset();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) close(fd);
  }
  // Nothing reads the pipe during the write, so the keys must fit in its buffer; the longest input
  // here is 258 bytes.
  void type(const Bytes& keys) {
    ASSERT_EQ(write(in_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void end_input() {
    close(in_[1]);
    in_[1] = -1;
  }
  Bytes output() {
    Bytes text;
    char buffer[4096];
    for (ssize_t n; (n = read(out_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

  // Index 0 is the reading end and 1 the writing end: the console holds in_[0] and out_[1], the
  // test the other two.
  int in_[2];
  int out_[2];
  std::unique_ptr<Console> console;
};

TEST_F(ConsoleTest, TextWrapsBeforeItWouldPassColumn80) {
  console->print_text(Bytes(70, 'a'));
  console->print_text(Bytes(10, 'b'));  // ends exactly in column 80
  // Column 81 means a full row whose line end is still to come: 1 + 70 + 10.
  EXPECT_EQ(console->column(), 81);
  console->print_line_end();  // a full row then a line end is one row, not two
  console->print_text(Bytes(75, 'c'));
  console->print_text("123456");  // would pass column 80: starts a row of its own
  EXPECT_EQ(output(), Bytes(70, 'a') + Bytes(10, 'b') + "\n" + Bytes(75, 'c') + "\n123456");
  EXPECT_EQ(console->row(), 3);
  EXPECT_EQ(console->column(), 7);
}

TEST_F(ConsoleTest, TextCountsColumnsAndNeverSplitsOrPassesOnWhatATerminalWouldActOn) {
  console->print_text(Bytes(79, 'a'));
  console->print_text("\xC4\x80");  // one column, though its second byte is in the C1 range
  EXPECT_EQ(console->column(), 81);
  console->print_line_end();
  // The blank takes column 80 and stays on its row; the letter needs two columns, so it opens the
  // next row and leaves the cursor in column 3.
  console->print_text(Bytes(79, 'b') + " \xE6\x97\xA5");  // a wide letter passes column 80
  EXPECT_EQ(console->column(), 3);
  console->print_line_end();
  console->print_text("A\x9B\x1B[2J\xC3");
  EXPECT_EQ(console->column(), 8);
  EXPECT_EQ(output(), Bytes(79, 'a') + "\xC4\x80\n" + Bytes(79, 'b') + " \n\xE6\x97\xA5\nA??[2J?");
}

TEST_F(ConsoleTest, NumbersAndFieldsHaveTheirFixedForms) {
  console->print_number(76);
  console->print_number(-5);
  console->print_number(0);
  console->print_field("USERS", 8);
  console->print_field("LONGERNAME", 8);
  console->print_field("\xE6\x97\xA5\x84", 8);  // a wide letter, then a stray byte
  // A number has a sign place before it and a blank after it, so the three take 4 + 3 + 3 columns.
  // With three fields of 8 that makes 34, and the cursor stands in column 35.
  EXPECT_EQ(output(), " 76 -5  0 USERS   LONGERNA\xE6\x97\xA5?     ");
  EXPECT_EQ(console->column(), 35);
}

TEST_F(ConsoleTest, RowsScrollFromRow24AndTheCursorStaysOnTheScreen) {
  for (int i = 0; i < 30; ++i) console->print_line_end();
  EXPECT_EQ(console->row(), 24);
  console->move_cursor(kAnyAddress, 25, 80);
  console->print_line_end();
  EXPECT_EQ(console->row(), 24);
  // Each pair lies one step outside rows 1 to 25 or columns 1 to 80; the corner 25,80 was accepted
  // above.
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
    EXPECT_EQ(failure_of([&] { console->move_cursor(ErrorAddress{9}, row, column); }),
              (testing::Raised{5, 9}))
        << row << "," << column;
  }
}

TEST_F(ConsoleTest, ReplyEditingFollowsTheKeys) {
  static const struct {
    const char* name;
    // A literal is cut where a digit follows a hex escape, because the compiler would read \x7f3
    // as one escape.
    Bytes keys;
    Bytes reply;
    Bytes echo;
  } cases[] = {
      {"plain", "441\r", "441", "441"},
      {"LF ends it", "12\n", "12", "12"},
      {"Backspace as 127 and as 8",
       "12\x7f"
       "3\b4\r",
       "14", "12\b \b3\b \b4"},
      {"Backspace on an empty line",
       "\x7f\x7f"
       "5\r",
       "5", "5"},
      {"Left arrow, both forms", "12\x1b[D3\x1bOD4\r", "14", "12\b \b3\b \b4"},
      {"Escape clears the line",
       "123\x1b"
       "45\r",
       "45", "123\b \b\b \b\b \b45"},
      {"an Escape at once followed by the sequences of other keys",
       "99\x1b\x1b[A\x1bOP\x7f"
       "3\r",
       "3", "99\b \b\b \b3"},
      {"other sequences and keys ignored", "1\x1b[A\x1b[C\x1b[11~\x1bOP\t\x01\xe4\x7e\r", "1~",
       "1~"},
  };
  // One console serves all cases, so a case must leave no key behind for the next. Rubbing out a
  // character is echoed as back, blank, back, and Enter is not echoed. In the last case the tilde
  // that ends ESC [11~ is swallowed with its sequence, while the later \x7e is a typed tilde and
  // is kept.
  for (const auto& c : cases) {
    type(c.keys);
    EXPECT_EQ(console->read_reply(kAnyAddress), c.reply) << c.name;
    EXPECT_EQ(output(), c.echo) << c.name;
  }
}

TEST_F(ConsoleTest, CarriageReturnLineFeedEndsOneReply) {
  // If the LF after the first CR counted as a line end of its own, the second reply would be empty
  // instead of 400.
  type("300\r\n400\r\n");
  EXPECT_EQ(console->read_reply(kAnyAddress), "300");
  EXPECT_EQ(console->read_reply(kAnyAddress), "400");
}

TEST_F(ConsoleTest, ALineEndEndsAnUnfinishedKeySequenceAndThenTheReply) {
  static const struct {
    const char* name;
    Bytes keys;
  } cases[] = {
      {"ESC [ then LF", "300\x1b[\n400\n"},
      {"ESC [ with parameters then CR LF", "300\x1b[1;\r\n400\r\n"},
      {"ESC O then CR", "300\x1bO\r400\r"},
  };
  // A line end swallowed as part of the key sequence would join both lines into one reply.
  for (const auto& c : cases) {
    type(c.keys);
    EXPECT_EQ(console->read_reply(kAnyAddress), "300") << c.name;
    EXPECT_EQ(console->read_reply(kAnyAddress), "400") << c.name;
  }
}

TEST_F(ConsoleTest, ReplyHoldsAt255CharactersAndBackspaceRemovesThe255th) {
  // The 256th character is refused rather than remembered, so one Backspace leaves 254, not 255.
  type(Bytes(256, '7') + "\x7f\r");
  EXPECT_EQ(console->read_reply(kAnyAddress), Bytes(254, '7'));
}

TEST_F(ConsoleTest, TheEndOfInputBeforeEnterEndsTheRunLikeABreak) {
  type("12");
  end_input();
  EXPECT_THROW(console->read_reply(kAnyAddress), BreakRequest);
}

// A console on a pseudo-terminal, as at a real one: what it sends for each TERM, and the mode of
// the keyboard while it lives and after.
TEST(ConsoleOnATerminal, TermChoosesScreenOrTranscriptAndTheKeyboardIsRawEitherWay) {
  static const struct {
    const char* term;
    bool screen;
  } cases[] = {
      {"xterm", true}, {"vt100", true}, {"tmux-256color", true},
      {"dumb", false}, {"", false},     {nullptr, false},
  };
  for (const auto& c : cases) {
    std::string name = c.term ? std::string("TERM=") + c.term : "no TERM";
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    {
      // The inner block ends the console's life before the terminal mode is read again below.
      Console console(os::ConsoleStream{slave}, os::ConsoleStream{slave},
                      ErrorAddress::kConsoleOutput, c.term);
      termios mode{};
      ASSERT_EQ(tcgetattr(slave, &mode), 0);
      EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << name;
      console.clear_screen();
      console.print_text("Renumbra");
      console.print_line_end();
      console.move_cursor(kAnyAddress, 15, 1);
      console.print_field("B", 8);
      ASSERT_EQ(write(master,
                      "12\x7f"
                      "3\r",
                      5),
                5);
      EXPECT_EQ(console.read_reply(kAnyAddress), "13") << name;
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << name << ": line editing not given back";
    // The slave is still open, so the loop below needs a read that fails once nothing is left.
    fcntl(master, F_SETFL, O_NONBLOCK);
    Bytes sent;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) sent.append(buffer, n);
    // The screen form sets the scrolling region to rows 1 to 24, then homes and clears. The field
    // fills columns 1 to 8 of row 15, so the 2 stands in column 10, and Backspace goes there,
    // writes a blank and goes there again. The last bytes save the cursor, reset the region and
    // restore the cursor, since the reset alone would move it.
    if (c.screen) {
      // The terminal turns each LF into CR LF.
      EXPECT_EQ(sent,
                "\x1b[1;24r\x1b[H\x1b[2JRenumbra\r\r\n\x1b[15;1HB       12\x1b[15;10H \x1b[15;10H3"
                "\x1b"
                "7\x1b[r\x1b"
                "8")
          << name;
    } else {
      // Clearing and moving the cursor send nothing in a transcript, so the field simply follows
      // the line end.
      EXPECT_EQ(sent, "Renumbra\r\nB       12\b \b3") << name;
    }
    close(slave);
    close(master);
  }
}

}  // namespace
}  // namespace renumbra
