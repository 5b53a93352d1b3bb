#include <windows.h>

#include <atomic>

#include "os/break_key.h"

namespace renumbra {

namespace {

// The console's handler runs on a thread of its own, so the request is an atomic flag.
std::atomic<bool> break_noted{false};

bool ends_the_console(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI note_break(DWORD event) {
  break_noted = true;
  // Returning from a closing console's event ends the process at once; waiting here lets the
  // run reach its next safe point and end itself within the system's grace period.
  if (ends_the_console(event)) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// Ctrl+C, Ctrl+Break and a closed console window only note a request. A write to a lost pipe
// fails with an error of its own, so nothing stands for SIGPIPE; nor for SIGXFSZ.
void install_break_handlers() { SetConsoleCtrlHandler(note_break, TRUE); }

bool break_requested() { return break_noted; }

// The system delivers a console's events on a thread it makes for them, never on the helper
// threads, so they need nothing held back.
void start_without_signals(const std::function<void()>& start) { start(); }

// A Windows console has no stop key: the program is never stopped for the shell.
void handle_stop_key(StopKey) {}

bool stop_requested() { return false; }

void stop_until_continued() {}

}  // namespace renumbra
