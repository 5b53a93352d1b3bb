// A run in its own PID namespace (as in a container) sees no process of the host in its tables of
// processes and locks: a data file a host process holds is still refused before anything changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "support/holder.h"
#include "support/installation.h"
#include "support/reference.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::Holder;
using testing::Installation;
using testing::ProgramResult;

// Ends in a new PID namespace with its own /proc, where no process of the host shows.
const char* const kOwnNamespace = "exec unshare -p --fork --mount-proc";

// Ends in a mount namespace of its own where /proc is not mounted.
const char* const kNoProc = "exec unshare -m sh -c 'umount -l /proc && exec \"$@\"' sh";

// Runs `true` behind the prefix, the way `run_through` later runs the program: both prefixes end
// where a command can be appended. The status is 0 only if the namespace could be set up and
// `true` ran in it, so a machine that forbids it leads to a skipped test and not a failed one.
bool permitted(const std::string& prefix) {
  return std::system((prefix + " true >/dev/null 2>&1").c_str()) == 0;
}

bool own_namespace_permitted() { return permitted(kOwnNamespace); }

// The prefix and the program form one shell command. The working directory and `RENUMBRA_DRIVE_C`
// are set for the whole command and pass through `unshare` to the program, whose exit status comes
// back the same way. The input answers current number 300 and future number 400, which the records
// in the tests rely on.
ProgramResult run_through(const Installation& bbs, const std::string& prefix) {
  testing::ProgramRun run;
  run.input = "300\n400\n";
  run.working_directory = bbs.main();
  run.environment["RENUMBRA_DRIVE_C"] = bbs.root();
  return testing::run_shell(prefix + " " + RENUMBRA_BINARY, run);
}

ProgramResult run_in_own_namespace(const Installation& bbs) {
  return run_through(bbs, kOwnNamespace);
}

TEST(NamespaceHolder, AFileAHostProcessHoldsIsRefusedBeforeAnythingChanges) {
  if (!own_namespace_permitted()) {
    GTEST_SKIP() << "unshare -p --fork --mount-proc is not permitted here (needs root or a user "
                    "namespace with the right to mount /proc)";
  }
  // Each `lock` is handed to the `Holder` with the file. The first case names no lock, so the open
  // file alone must be enough for a refusal; the second also takes an exclusive `flock`.
  static const struct {
    const char* name;
    std::function<void(int)> lock;
  } cases[] = {
      {"held open for writing", nullptr},
      {"flock", [](int fd) { flock(fd, LOCK_EX); }},
  };
  for (const auto& c : cases) {
    Installation bbs;
    // Both files hold 300 and would change if renumbered, but only B.DAT is held. A run that
    // checked each file just before replacing it would already have rewritten A.DAT.
    bbs.put_data("A.DAT", data_record(1, 300, 300));
    bbs.put_data("B.DAT", data_record(1, 300, 300));
    // Declared after `bbs` and alive to the end of the loop body, so the file is held for the
    // whole run and let go before the installation is destroyed.
    Holder holder(bbs.data() + "/B.DAT", c.lock);
    ProgramResult result = run_in_own_namespace(bbs);
    EXPECT_EQ(result.exit_status, 1) << c.name << result.err;
    EXPECT_NE(result.out.find("Error  75  at Address  670 "), Bytes::npos) << c.name << result.out;
    EXPECT_NE(result.err.find("B.DAT is held open by another program that cannot be seen"),
              Bytes::npos)
        << c.name << result.err;
    EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 300, 300)) << c.name;
    EXPECT_EQ(bbs.data_file("B.DAT"), data_record(1, 300, 300)) << c.name;
    // A refusal must come before any replacement is prepared, so no .NEW companion may show up
    // beside the data files.
    for (const std::string& name : testing::names_in(bbs.data())) {
      EXPECT_EQ(name.find(".NEW"), std::string::npos) << c.name << ": " << name;
    }
  }
}

// The counterpart of the test above: a program that refused every run in such a namespace would
// pass that one and fail here.
TEST(NamespaceHolder, WithNoHolderTheRunInItsOwnNamespaceRenumbers) {
  if (!own_namespace_permitted()) {
    GTEST_SKIP() << "unshare -p --fork --mount-proc is not permitted here";
  }
  Installation bbs;
  bbs.put_data("A.DAT", data_record(1, 300, 300));
  ProgramResult result = run_in_own_namespace(bbs);
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400)) << result.out;
}

TEST(NamespaceHolder, WithoutProcTheLeaseAloneTellsOrTheRunRefuses) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reads /proc for the program's own stack, so without it "
                  "it reports errors of its own";
#endif
  // Root is asked for apart from the trial run because the last case also gives the data files to
  // another owner.
  if (!permitted(kNoProc) || geteuid() != 0) {
    GTEST_SKIP() << "needs root to unmount /proc in a mount namespace of its own";
  }
  const Bytes old_record = data_record(1, 300, 300);
  static const struct {
    const char* name;
    bool held;
    bool lease_asked;  // else the run may not ask for one (no CAP_LEASE, another owner)
    int exit_status;
    const char* said;
  } cases[] = {
      {"nothing held", false, true, 0, ""},
      {"held", true, true, 1, "B.DAT is held open by another program that cannot be seen"},
      {"no lease to be had", false, false, 1, "A.DAT open cannot be told: /proc is not there"},
  };
  for (const auto& c : cases) {
    Installation bbs;
    bbs.put_data("A.DAT", old_record);
    bbs.put_data("B.DAT", old_record);
    std::string prefix = kNoProc;
    // Linux grants a lease to the file's owner or to a process with CAP_LEASE, so both ways are
    // closed: the files go to user 65534, and `setpriv` takes the capability out of the bounding
    // set. It stands at the end of the prefix and so acts inside the namespace, right before the
    // program starts.
    if (!c.lease_asked) {
      ASSERT_EQ(std::system(("chown 65534:65534 " + bbs.data() + "/*.DAT").c_str()), 0);
      prefix += " setpriv --bounding-set -lease";
    }
    // Empty when the case has no holder; otherwise it is built in place and lasts until the end of
    // this round, past the checks.
    std::optional<Holder> holder;
    if (c.held) holder.emplace(bbs.data() + "/B.DAT", nullptr);
    ProgramResult result = run_through(bbs, prefix);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.name << result.out << result.err;
    EXPECT_NE(result.err.find(c.said), Bytes::npos) << c.name << result.err;
    // Both refusals must leave both files as they were, whichever of them the message names.
    if (c.exit_status != 0) {
      EXPECT_NE(result.out.find("Error  75  at Address  670 "), Bytes::npos)
          << c.name << result.out;
      EXPECT_EQ(bbs.data_file("A.DAT"), old_record) << c.name;
      EXPECT_EQ(bbs.data_file("B.DAT"), old_record) << c.name;
    } else {
      EXPECT_EQ(bbs.data_file("A.DAT"), data_record(1, 400, 400)) << c.name;
    }
  }
}

}  // namespace
}  // namespace renumbra
