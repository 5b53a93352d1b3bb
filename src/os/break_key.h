#pragma once

#include <functional>

namespace renumbra {

// The break key (SIGINT), SIGTERM and SIGHUP only note a request; the console acts on it at the
// next output or while a reply is awaited. SIGPIPE is ignored, so a lost console is a failure;
// SIGXFSZ too, so a file size limit is a failed write. On Windows: Ctrl+C, Ctrl+Break and a
// closed console window.
void install_break_handlers();
bool break_requested();
// Runs `start`, which starts helper threads, with every signal blocked, so that the threads it
// starts take none: the break key and the others still reach the run's own thread, whose mask
// is as it was afterwards, also when `start` raises.
void start_without_signals(const std::function<void()>& start);

// What the stop key (SIGTSTP) does: stop the program at once, as by default, or only note a
// request, for a console that must give the terminal back before the program stops. A stop key
// that the program was started to ignore stays ignored. Windows has no stop key: nothing is noted.
enum class StopKey { kStopsAtOnce, kNoted };
void handle_stop_key(StopKey handling);
bool stop_requested();
// Clears the request and stops the program as the stop key does by default; returns once the
// program is continued.
void stop_until_continued();

}  // namespace renumbra
