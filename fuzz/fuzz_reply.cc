// Keys as a pipe delivers them, through the reply editor, then read as node numbers.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "host/console/console.h"
#include "run/reply_number.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace renumbra;
  if (size > 4096) return 0;
  int keys[2];
  if (pipe(keys) != 0) std::abort();
  if (write(keys[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(keys[1]);
  int null = open("/dev/null", O_WRONLY);
  {
    Console console(os::ConsoleStream(keys[0]), os::ConsoleStream(null),
                    ErrorAddress::kConsoleOutput, nullptr);
    try {
      for (;;) {
        Bytes reply = console.read_reply(ErrorAddress::kReplyRead);
        if (reply.size() > Console::kMaxReply) std::abort();
        for (char c : reply) {
          if (c < 32 || c > 126) std::abort();
        }
        long value = rounded_reply_value(reply);
        // A value in range must equal itself when read again with blanks in front.
        if (value >= -32768 && value <= 32767 && rounded_reply_value("  " + reply) != value) {
          std::abort();
        }
      }
    } catch (const BreakRequest&) {
      // The keys ran out.
    }
  }
  close(keys[0]);
  close(null);
  return 0;
}
