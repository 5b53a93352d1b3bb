#include "discovery/presence_probe.h"

#include <gtest/gtest.h>

#include "base/error_trap.h"
#include "support/host_fixture.h"

namespace renumbra {
namespace {

using testing::file_number;
using testing::kAnyAddress;

class ProbeTest : public testing::HostFixture {};

TEST_F(ProbeTest, AnswersWhetherTheFileCanBeOpenedForReading) {
  testing::write_file(c_root / "BBS/DATABASE.CFG", "");
  testing::make_directory(c_root / "BBS/SUB.CFG");
  static const struct {
    Bytes name;
    const char* answer;
  } cases[] = {
      {"database.cfg", "Y"}, {"DATABASE.CFG", "Y"}, {"missing.cfg", "N"},
      {"NODIR\\x.cfg", "N"}, {"SUB.CFG", "N"},      {"", "N"},
      {"database.cfg", "Y"},  // an earlier N does not carry over
  };
  RunState state;
  for (const auto& c : cases) {
    EXPECT_EQ(probe_file(state, *host, c.name), c.answer) << c.name;
    EXPECT_EQ(state.presence_flag, c.answer) << c.name;
    EXPECT_EQ(state.context_marker, "") << c.name;
  }
  EXPECT_EQ(testing::names_in(c_root / "BBS"),
            (std::vector<std::string>{"DATA", "DATABASE.CFG", "SUB.CFG"}));
  // Nothing is left open: file number 9 is free again.
  host->files().open_input(kAnyAddress, file_number(9), "DATABASE.CFG");
  host->files().close_file(kAnyAddress, file_number(9));
}

TEST_F(ProbeTest, OnlyTheProbesOwnOpenIsTrappedAsAnAbsentFile) {
  testing::write_file(c_root / "BBS/DATABASE.CFG", "");
  RunState state;
  Failure refused(76, ErrorAddress::kChangeDirectory, "path not found");
  // While the marker is set, the trap answers N and lets the run go on.
  state.context_marker = kFindingFile;
  state.presence_flag = "Y";
  EXPECT_NO_THROW(error_trap(state, refused));
  EXPECT_EQ(state.presence_flag, "N");
  EXPECT_EQ(state.context_marker, "");
  // After a probe, whatever it answered, a failure ends the run.
  ASSERT_EQ(probe_file(state, *host, "database.cfg"), "Y");
  EXPECT_THROW(error_trap(state, refused), Failure);
  ASSERT_EQ(probe_file(state, *host, "missing.cfg"), "N");
  EXPECT_THROW(error_trap(state, refused), Failure);
}

}  // namespace
}  // namespace renumbra
