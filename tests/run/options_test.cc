/*
 * Feeds argument lists to parse_options and checks either the Options it returns or the UsageError
 * it throws. One table holds lists that are accepted, with the fields expected of each; another
 * holds lists that must be refused, whatever the message. The last table covers arguments after
 * "--" and does compare the message, because it has to name the right argument.
 */
#include "run/options.h"

#include <gtest/gtest.h>

namespace renumbra {
namespace {

using Action = Options::Action;

TEST(Options, ReadsEachOption) {
  static const struct {
    std::vector<std::string> arguments;
    Action action;
    // A dry run turns the report on by itself: "-n" alone expects both to be true, while
    // "--report" alone leaves dry_run false.
    bool dry_run, report, backup;
    // Stays empty unless --restore is given, either with the folder as the next argument or after
    // an equals sign, where a space is kept as part of the name.
    std::string folder;
  } cases[] = {
      {{}, Action::kRenumber, false, false, false, ""},
      {{"-n"}, Action::kRenumber, true, true, false, ""},
      {{"--dry-run", "--report"}, Action::kRenumber, true, true, false, ""},
      {{"--report"}, Action::kRenumber, false, true, false, ""},
      {{"--backup", "--report"}, Action::kRenumber, false, true, true, ""},
      {{"--restore", "DATA/renumbra-backup-x"},
       Action::kRestore,
       false,
       false,
       false,
       "DATA/renumbra-backup-x"},
      {{"--restore=/a b"}, Action::kRestore, false, false, false, "/a b"},
      {{"--discard-later-changes", "--restore", "x"}, Action::kRestore, false, false, false, "x"},
      {{"--help"}, Action::kHelp, false, false, false, ""},
      {{"-h"}, Action::kHelp, false, false, false, ""},
      {{"--version"}, Action::kVersion, false, false, false, ""},
      {{"--"}, Action::kRenumber, false, false, false, ""},
      {{"-n", "--"}, Action::kRenumber, true, true, false, ""},
      {{"--version", "--"}, Action::kVersion, false, false, false, ""},
      // An option's folder is the next argument as it stands, "--" too.
      {{"--restore", "--"}, Action::kRestore, false, false, false, "--"},
  };
  for (const auto& c : cases) {
    std::string name = ::testing::PrintToString(c.arguments);
    Options options = parse_options(c.arguments);
    EXPECT_EQ(options.action, c.action) << name;
    EXPECT_EQ(options.dry_run, c.dry_run) << name;
    EXPECT_EQ(options.report, c.report) << name;
    EXPECT_EQ(options.backup, c.backup) << name;
    EXPECT_EQ(options.restore_folder, c.folder) << name;
    // The expected value comes from the arguments themselves instead of a column, so a new row
    // with this option needs nothing more.
    EXPECT_EQ(options.discard_later_changes,
              std::find(c.arguments.begin(), c.arguments.end(), "--discard-later-changes") !=
                  c.arguments.end())
        << name;
  }
}

TEST(Options, RefusesWhatMakesNoSense) {
  // Refused are options that contradict each other, --restore without a folder or given twice,
  // --discard-later-changes without --restore, unknown options, operands, and anything beside
  // --help or --version.
  static const std::vector<std::string> cases[] = {
      {"--dry-run", "--backup"},
      {"-n", "--backup"},
      {"--restore"},
      {"--restore="},
      {"--restore", "a", "--report"},
      {"--backup", "--restore", "a"},
      {"--restore", "a", "--restore", "b"},
      {"--discard-later-changes"},
      {"--backup", "--discard-later-changes"},
      {"--frobnicate"},
      {"-x"},
      {"extra"},
      {"--help", "--report"},
      {"--version", "x"},
  };
  for (const auto& arguments : cases) {
    EXPECT_THROW(parse_options(arguments), UsageError) << ::testing::PrintToString(arguments);
  }
}

// After "--" every argument is an operand, and the program takes none.
TEST(Options, RefusesAnOperandAfterTheEndOfOptions) {
  static const struct {
    std::vector<std::string> arguments;
    // The message names the first operand: for "--", "--restore", "a" that is --restore, and the
    // second "--" of a pair is itself an operand.
    const char* message;
  } cases[] = {
      {{"--", "-n"}, "unexpected argument -n"},
      {{"--", "--"}, "unexpected argument --"},
      {{"-n", "--", "extra"}, "unexpected argument extra"},
      {{"--", "--restore", "a"}, "unexpected argument --restore"},
  };
  for (const auto& c : cases) {
    std::string name = ::testing::PrintToString(c.arguments);
    try {
      parse_options(c.arguments);
      // Reached only when nothing was thrown. It records the failure without ending the test, so
      // the remaining cases still run.
      ADD_FAILURE() << name << " was taken";
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << name;
    }
  }
}

}  // namespace
}  // namespace renumbra
