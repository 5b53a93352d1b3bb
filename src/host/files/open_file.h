#pragma once

// What the file table keeps for one open file. Only the file table's sources include this.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/buffer.h"
#include "host/files/file_number.h"
#include "host/names/drives.h"
#include "os/content_signature.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

inline constexpr std::size_t kInputBufferSize = 64 * 1024;
// A data file is read and its companion written this much at a time: small enough that the
// bytes read are still in the processor's cache when they are written out (256 KiB cost about
// 3 % more time on tmpfs), large enough that the calls are few.
inline constexpr std::size_t kBinaryBufferSize = 128 * 1024;
inline constexpr std::size_t kMaxLine = 255;
inline constexpr char kCarriageReturn = '\r';
inline constexpr char kLineFeed = '\n';
inline constexpr char kEndOfFileMark = '\x1a';

struct OpenFile {
  os::FileSystem* system = nullptr;  // the file system it was opened on
  os::Handle file;
  FileMode mode = FileMode::kInput;
  std::string host_path;
  Bytes name;            // as the program gave it
  Location where;        // the directory and the host spelling of the name in it
  os::FileStamp opened;  // the file as it was when opened
  os::Ownership owner;   // its owner, group and mode then; a created file has none
  // The names of its extended attributes, once they have been asked for.
  std::optional<std::vector<char>> attribute_names;
  bool to_be_replaced = false;  // an existing file opened for writing: a data file
  // A data file on a file system that may move its time at its replacement: its bytes as read.
  std::optional<ContentSignature> read_signature;
  // Input mode: the bytes read ahead, from ahead_pos on.
  std::size_t ahead_pos = 0;
  bool physical_end = false;
  // Binary mode: the position, the bytes read ahead from read_offset and the bytes waiting to
  // be written from write_offset.
  std::uint64_t position = 0;
  std::uint64_t read_offset = 0;
  Buffer read_buffer;
  std::uint64_t write_offset = 0;
  // Binary mode: the bytes written that the disk has not yet been started on, [from, to).
  std::uint64_t writeback_from = 0;
  std::uint64_t writeback_to = 0;
  Buffer write_buffer;
  bool written = false;
  // What the file was once given its attributes, while nothing has been written since.
  std::optional<os::FileStamp> written_stamp;

  const std::string& directory() const { return DriveTable::host_directory(where); }
  // The name as the program knows it, for explanations; made only when one is given.
  std::string shown() const { return DriveTable::shown_path(where); }

  // Input mode: the next byte, or -1 when no byte remains before the physical end.
  int peek() {
    if (ahead_pos == read_buffer.length && !physical_end) {
      read_buffer.ensure(kInputBufferSize);
      read_buffer.length =
          system->read_at(file, read_buffer.data.get(), kInputBufferSize, read_offset);
      read_offset += read_buffer.length;
      ahead_pos = 0;
      physical_end = read_buffer.length == 0;
    }
    return ahead_pos < read_buffer.length ? static_cast<unsigned char>(read_buffer.data[ahead_pos])
                                          : -1;
  }
  bool at_end() {
    int c = peek();
    return c < 0 || c == kEndOfFileMark;
  }
  void skip() { ++ahead_pos; }

  void flush() {
    if (write_buffer.length == 0) return;
    system->write_at(file, write_buffer.data.get(), write_buffer.length, write_offset);
    write_buffer.length = 0;
  }
};

}  // namespace renumbra
