/*
 * Lays out two temporary drives, points the process at them through its directory and two
 * variables, and only then creates the host.
 */
#include "support/host_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace renumbra::testing {

void HostFixture::SetUp() {
  make_directory(c_root / "BBS");
  make_directory(c_root / "BBS/DATA");
  make_directory(d_root / "DATA");
  char* cwd = getcwd(nullptr, 0);
  saved_cwd_ = cwd;
  free(cwd);
  ASSERT_EQ(chdir((c_root / "BBS").c_str()), 0);
  setenv("RENUMBRA_DRIVE_C", c_root.path().c_str(), 1);
  setenv("RENUMBRA_DRIVE_D", d_root.path().c_str(), 1);
  in_fd_ = open("/dev/null", O_RDONLY);
  out_fd_ = open("/dev/null", O_WRONLY);
  host = Host::create(os::ConsoleStream(in_fd_), os::ConsoleStream(out_fd_),
                      ErrorAddress::kConsoleOutput, [](const std::string&) {});
}

void HostFixture::TearDown() {
  // The host goes before the descriptors its console streams were built on are closed.
  host.reset();
  close(in_fd_);
  close(out_fd_);
  unsetenv("RENUMBRA_DRIVE_C");
  unsetenv("RENUMBRA_DRIVE_D");
  // The process must leave the temporary tree before the TempDir members remove it.
  if (chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << saved_cwd_;
}

}  // namespace renumbra::testing
