#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "support/installation.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace renumbra::testing {

// A host path as a program under Wine names it: Wine's drive Z: is the host's root.
std::string windows_path(const std::string& path);

// The Windows build in the folder that RENUMBRA_WINDOWS_BUILD names (renumbra.exe and the tests'
// own renumbra_holder.exe), run under Wine with the private prefix `wineprefix` there: no
// debugging output, no prompt to install Mono or Gecko, and the C.UTF-8 locale, in which Wine's
// OEM code page is 437 and the host's names are UTF-8.
class WindowsBuild {
 public:
  // None when RENUMBRA_WINDOWS_BUILD is not set.
  static std::optional<WindowsBuild> from_environment();

  // A run of renumbra.exe in the installation's main directory, its drive C: mapped to the
  // installation's root by its Windows path.
  ProgramRun run(const Installation& bbs, const Bytes& input) const;
  // What the runs of the build's programs add to the environment.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  std::string program(const std::string& name) const { return folder_ + "/" + name + ".exe"; }

 private:
  explicit WindowsBuild(const std::string& folder);

  std::string folder_;
  std::map<std::string, std::string> environment_;
};

// renumbra_holder.exe holding a file as another Windows program does, until the object goes.
class WindowsHolder {
 public:
  enum class How {
    kOpenUnshared,  // opened with no sharing at all
    kLocked,        // opened shared, its first record locked with LockFileEx
  };
  WindowsHolder(const WindowsBuild& build, const std::string& path, How how);
  ~WindowsHolder();
  WindowsHolder(const WindowsHolder&) = delete;
  WindowsHolder& operator=(const WindowsHolder&) = delete;

  // False when the holder ended before it held the file.
  bool holding() const { return holding_; }

 private:
  TempDir signals_;
  pid_t pid_ = -1;
  bool holding_ = false;
};

}  // namespace renumbra::testing
