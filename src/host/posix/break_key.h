#pragma once

namespace renumbra {

// The break key (SIGINT), SIGTERM and SIGHUP only note a request; the console acts on it at the
// next output or while a reply is awaited. SIGPIPE is ignored, so a lost console is a failure;
// SIGXFSZ too, so a file size limit is a failed write.
void install_break_handlers();
bool break_requested();

}  // namespace renumbra
