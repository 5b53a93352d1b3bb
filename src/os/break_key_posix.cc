#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "os/break_key.h"

namespace renumbra {

namespace {

volatile sig_atomic_t break_noted = 0;
volatile sig_atomic_t stop_noted = 0;

void note_break(int) { break_noted = 1; }
void note_stop(int) { stop_noted = 1; }

// No SA_RESTART: a wait for a key is interrupted, so the request is seen at once.
void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_break_handlers() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) set_handler(signal_number, note_break);
  set_handler(SIGPIPE, SIG_IGN);
  // A file size limit (ulimit -f) then fails the write with EFBIG, reported like a full disk,
  // instead of killing the run without a word.
  set_handler(SIGXFSZ, SIG_IGN);
}

bool break_requested() { return break_noted != 0; }

void handle_stop_key(StopKey handling) {
  struct sigaction now {};
  sigaction(SIGTSTP, nullptr, &now);
  // A program started with the stop key ignored (by a shell without job control) keeps it so.
  if (now.sa_handler == SIG_IGN) return;
  set_handler(SIGTSTP, handling == StopKey::kNoted ? note_stop : SIG_DFL);
}

bool stop_requested() { return stop_noted != 0; }

void stop_until_continued() {
  stop_noted = 0;
  struct sigaction kept {};
  sigaction(SIGTSTP, nullptr, &kept);
  // The default action, so that the shell sees the program stopped by the stop key itself.
  handle_stop_key(StopKey::kStopsAtOnce);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &kept, nullptr);
}

void start_without_signals(const std::function<void()>& start) {
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &kept);
  try {
    start();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

}  // namespace renumbra
