#include "host/posix/break_key.h"

#include <signal.h>

#include <initializer_list>

namespace renumbra {

namespace {

volatile sig_atomic_t break_noted = 0;

void note_break(int) { break_noted = 1; }

}  // namespace

void install_break_handlers() {
  struct sigaction action {};
  action.sa_handler = note_break;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for a key is interrupted, so the request is seen at once.
  action.sa_flags = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A file size limit (ulimit -f) then fails the write with EFBIG, reported like a full disk,
  // instead of killing the run without a word.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool break_requested() { return break_noted != 0; }

}  // namespace renumbra
