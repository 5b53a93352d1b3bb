#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/commands/interpreter.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "host/host.h"
#include "host/names/drives.h"
#include "replace/replacement_session.h"
#include "support/failure_of.h"
#include "support/temp_dir.h"

namespace renumbra::testing {

// A real host over two temporary drives: C: with C:\BBS and C:\BBS\DATA, and D: with D:\DATA.
// The process starts in C:\BBS; the console reads nothing and writes to /dev/null.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir c_root;
  TempDir d_root;
  std::unique_ptr<Host> host;

 private:
  std::string saved_cwd_;
  int in_fd_ = -1;
  int out_fd_ = -1;
};

}  // namespace renumbra::testing
