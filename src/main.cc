// renumbra: changes a bulletin-board installation's node number in its data files.

#include <cstdio>
#include <cstring>

#include "base/error_address.h"
#include "host/host.h"
#include "host/posix/break_key.h"
#include "run/explain.h"
#include "run/main_sequence.h"

namespace {

constexpr const char* kVersion = "renumbra 2.0\n";
constexpr const char* kUsage =
    "Usage: renumbra [--help | --version]\n"
    "\n"
    "Changes the installation's Skyweave node number in every data file. Run it in the\n"
    "installation's main directory (the one holding database.cfg and syspaths.cfg); it asks\n"
    "for the current and the future node number, finds the data directory in syspaths.cfg and\n"
    "rewrites every *.DAT file there, each replaced whole or not at all.\n"
    "\n"
    "Drives: RENUMBRA_DRIVE_C=/path maps drive C: to a host directory (any letter A-Z).\n"
    "Z: is the host's root / unless RENUMBRA_DRIVE_Z says otherwise.\n"
    "\n"
    "Exit status: 0 done; 1 a failure (the error line was shown); 2 not started in the main\n"
    "directory, a bad argument or a bad drive setting; 130 stopped by the break key or by\n"
    "the end of the replies.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace renumbra;
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::fputs(kVersion, stdout);
      return kExitDone;
    }
    explain(std::string("unknown argument ") + argv[1] + "; usage: renumbra [--help | --version]");
    return kExitRefused;
  }
  install_break_handlers();
  std::unique_ptr<Host> host;
  try {
    host = Host::create(0, 1, ErrorAddress::kConsoleOutput);
  } catch (const SetupError& error) {
    explain(error.what());
    return kExitRefused;
  }
  RunState state;
  return run_main_sequence(state, *host);
}
