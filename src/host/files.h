#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>

#include "host/binary_access.h"
#include "host/bytes.h"
#include "host/drives.h"
#include "host/failure.h"

namespace renumbra {

struct OpenFile;

// The files the program has open, by file number. Input mode reads text ahead through a buffer;
// binary mode reads ahead and writes behind through fixed buffers, so a run of small reads and
// writes costs few system calls. Pending bytes reach the file at close_file, and a file that was
// written is synced to the disk before it is closed.
class FileTable {
 public:
  static constexpr int kHighestNumber = 15;

  explicit FileTable(DriveTable& drives);
  ~FileTable();

  void open_input(ErrorAddress at, int number, const Bytes& name);
  void open_binary(ErrorAddress at, int number, const Bytes& name, BinaryAccess access);
  // Up to `count` bytes at the position; fewer only at the end of the file.
  void read_bytes(ErrorAddress at, int number, std::size_t count, Bytes& into);
  void write_bytes(ErrorAddress at, int number, const Bytes& bytes);
  Bytes read_line(ErrorAddress at, int number);
  Bytes read_field(ErrorAddress at, int number);
  bool at_end(ErrorAddress at, int number);
  // A number that is not open is no failure.
  void close_file(ErrorAddress at, int number);
  // Closes everything at an early end; what cannot be written then is given up.
  void close_all() noexcept;
  // Gives the file `to` the permission bits, owner, group and extended attributes of `from`.
  void take_attributes(ErrorAddress at, int to, int from);

 private:
  OpenFile& file(ErrorAddress at, int number, bool binary);
  void check_free(ErrorAddress at, int number, const Bytes& name) const;
  void open(ErrorAddress at, int number, const Bytes& name, int flags, bool binary);

  DriveTable& drives_;
  std::array<std::unique_ptr<OpenFile>, kHighestNumber + 1> files_;
};

}  // namespace renumbra
