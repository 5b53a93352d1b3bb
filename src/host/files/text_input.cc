// The text reading of input mode: lines, fields and the end of the data.

#include <algorithm>

#include "host/files/files.h"
#include "host/files/open_file.h"
#include "os/error_map.h"

namespace renumbra {

// Takes plain stretches straight from the read buffer and handles the byte that stops a stretch
// singly. The carriage return that ends the line is consumed but not returned. A line longer than
// kMaxLine is cut there, and the rest stays for the next call.
Bytes FileTable::read_line(ErrorAddress at, FileNumber number) {
  OpenFile& f = file(at, number, FileMode::kInput);
  Bytes line;
  try {
    if (f.at_end()) throw Failure(kInputPastEnd, at, "input past end of " + f.shown());
    while (line.size() < kMaxLine && !f.at_end()) {
      // The bytes up to the next carriage return or end mark go at once.
      const char* ahead = f.read_buffer.data.get() + f.ahead_pos;
      std::size_t available = std::min(kMaxLine - line.size(), f.read_buffer.length - f.ahead_pos);
      std::size_t plain = 0;
      while (plain < available && ahead[plain] != kCarriageReturn &&
             ahead[plain] != kEndOfFileMark) {
        ++plain;
      }
      if (plain > 0) {
        line.append(ahead, plain);
        f.ahead_pos += plain;
        continue;
      }
      char c = static_cast<char>(f.peek());
      f.skip();
      // A carriage return right after a line feed is kept as data: "A", line feed, carriage
      // return, "B" stays one line. Any other ends the line and takes the line feeds behind it
      // along.
      if (c == kCarriageReturn && (line.empty() || line.back() != kLineFeed)) {
        while (f.peek() == kLineFeed) f.skip();
        break;
      }
      line += c;
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
  return line;
}

Bytes FileTable::read_field(ErrorAddress at, FileNumber number) {
  OpenFile& f = file(at, number, FileMode::kInput);
  Bytes field;
  try {
    while (f.peek() == ' ') f.skip();
    // Tested after the blanks are skipped, so a file with only blanks left raises the failure
    // instead of giving an empty field.
    if (f.at_end()) throw Failure(kInputPastEnd, at, "input past end of " + f.shown());
    bool quoted = f.peek() == '"';
    if (quoted) f.skip();
    while (field.size() < kMaxLine && !f.at_end()) {
      char c = static_cast<char>(f.peek());
      // Inside quotes only the closing quote ends the field, so "a,b" is one field. Unquoted,
      // blanks before the comma stay in it.
      if (quoted ? c == '"' : (c == ',' || c == kCarriageReturn || c == kLineFeed)) break;
      field += c;
      f.skip();
    }
    if (quoted && f.peek() == '"') f.skip();
    // Step over the delimiter, so the next field starts after it.
    while (!f.at_end()) {
      // Whatever stands between the field and its delimiter is dropped, such as blanks after a
      // closing quote or the excess of a field cut at kMaxLine.
      char c = static_cast<char>(f.peek());
      f.skip();
      if (c == ',' || c == kLineFeed) break;
      if (c == kCarriageReturn) {
        while (f.peek() == kLineFeed) f.skip();
        break;
      }
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
  return field;
}

bool FileTable::at_end(ErrorAddress at, FileNumber number) {
  OpenFile& f = file(at, number, FileMode::kInput);
  try {
    return f.at_end();
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
}

}  // namespace renumbra
