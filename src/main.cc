// renumbra: changes a bulletin-board installation's node number in its data files.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_address.h"
#include "host/host.h"
#include "host/posix/break_key.h"
#include "run/explain.h"
#include "run/main_sequence.h"

namespace {

using namespace renumbra;

constexpr const char* kVersion = "renumbra 2.0\n";
constexpr const char* kUsageLine = "usage: renumbra [--help | --version]";
// Kept within 78 columns: the tool is at home on an 80-column console.
constexpr const char* kUsage =
    "Usage: renumbra [--help | --version]\n"
    "\n"
    "Changes the installation's Skyweave node number in every data file. Run it in\n"
    "the installation's main directory (the one holding database.cfg and\n"
    "syspaths.cfg): it asks for the current and the future node number, finds the\n"
    "data directory in syspaths.cfg and rewrites every *.DAT file there, each\n"
    "replaced whole or not at all.\n"
    "\n"
    "Drives:\n"
    "  RENUMBRA_DRIVE_C=/path     drive C: is that host directory (any letter A-Z)\n"
    "  RENUMBRA_DOSBOX_CONF=FILE  the drives that FILE's [autoexec] section mounts\n"
    "  Z: is the host's root / unless RENUMBRA_DRIVE_Z says otherwise.\n"
    "\n"
    "Exit status: 0 done; 1 a failure (the error line was shown); 2 not started in\n"
    "the main directory, a bad argument or a bad drive setting; 130 stopped by the\n"
    "break key or by the end of the replies.\n"
    "\n"
    "The manual page renumbra(1) lists every error and what to do about it.\n";

// Prints text that is the program's whole answer; a lost or full standard output is a failure.
ExitStatus answer(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    explain(std::string("standard output cannot be written: ") + std::strerror(errno));
    return kExitFailure;
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string option = argv[1];
    if (argc == 2 && option == "--help") return answer(kUsage);
    if (argc == 2 && option == "--version") return answer(kVersion);
    explain("unknown argument " + option + "; " + kUsageLine);
    return kExitRefused;
  }
  install_break_handlers();
  std::unique_ptr<Host> host;
  try {
    host = Host::create(0, 1, ErrorAddress::kConsoleOutput,
                        [](const std::string& note) { explain(note); });
  } catch (const SetupError& error) {
    explain(error.what());
    return kExitRefused;
  }
  RunState state;
  return run_main_sequence(state, *host);
}
