#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/files/binary_access.h"
#include "host/files/buffer.h"
#include "host/files/file_number.h"
#include "host/files/prepared_replacement.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

struct OpenFile;

// The files the program has open, by file number. Input mode reads text ahead through a buffer;
// binary mode reads ahead and writes behind through fixed buffers, so a run of small reads and
// writes costs few system calls. Pending bytes reach the file at close_file; a file that was
// written stays unsynced until prepare_replacement hands it to the one who syncs it (the
// replacement of a data file), or until close_all.
class FileTable {
 public:
  static constexpr int kHighestNumber = 15;
  // A file that is emptied and rewritten (a companion) may hold the copy of a private file.
  static constexpr unsigned kPrivateMode = 0600;

  FileTable(os::FileSystem& system, DriveTable& drives);
  ~FileTable();

  // A file the drive table keeps in memory is read from there (a dry run's command output).
  void open_input(ErrorAddress at, FileNumber number, const Bytes& name);
  void open_binary(ErrorAddress at, FileNumber number, const Bytes& name, BinaryAccess access);
  // The same for `name` as the drive table resolved it already: `where`.
  void open_binary(ErrorAddress at, FileNumber number, const Bytes& name, const Location& where,
                   BinaryAccess access);
  // Opens `name` as kReadWriteEmptied does, for a file that is to take the place of the file open
  // as `replacing`: one it creates starts readable and writable by its owner alone (0600), and
  // gets the file's mode with its attributes once it is written (take_attributes). REQUIRES:
  // `replacing` open in binary mode, an existing file.
  void open_replacement(ErrorAddress at, FileNumber number, const Bytes& name,
                        const Location& where, FileNumber replacing);
  // Up to `count` bytes at the position; fewer only at the end of the file.
  void read_bytes(ErrorAddress at, FileNumber number, std::size_t count, Bytes& into);
  Bytes read_bytes(ErrorAddress at, FileNumber number, std::size_t count);
  void write_bytes(ErrorAddress at, FileNumber number, const Bytes& bytes);
  // Hands the rest of `from`, from its position on, to `each_record` one record of
  // `record_size` bytes at a time (the last one may be shorter), as a view within the read
  // buffer that it may change in place; then writes the records so changed into `to` at its
  // position, straight from that buffer, unless there is no `to`. `to` may also be opened by
  // `each_record` during the pass (a companion made only once a record has changed): the bytes
  // passed before are then copied into it from `from` first, as they are on the disk. A data
  // file is read to the length it had when opened. What `each_record` raises ends the pass,
  // with nothing more written. REQUIRES: `from` open in binary mode, and `to` too once open;
  // record_size from 1 to the size of the read buffer.
  template <typename EachRecord>
  void pass_records(ErrorAddress read_at, FileNumber from, ErrorAddress write_at,
                    std::optional<FileNumber> to, std::size_t record_size,
                    EachRecord&& each_record) {
    // One call per buffer, the records within it handed over inline: a record costs no call.
    pass_buffers(read_at, from, write_at, to, record_size, RecordOrder::kKept,
                 [&](ByteView records) {
                   for (std::size_t at = 0; at < records.size(); at += record_size) {
                     each_record(records.subspan(at, std::min(record_size, records.size() - at)));
                   }
                 });
  }
  // The same a whole buffer of records at a time. With RecordOrder::kAny, the buffers of a large
  // data file that come after `to` is open are shared out among threads in ranges, each written
  // at its place in `to` once it is passed: `each_buffer` is then called from several threads at
  // once, each with buffers of its own; what it raises first in the file's order is raised.
  enum class RecordOrder { kKept, kAny };
  void pass_buffers(ErrorAddress read_at, FileNumber from, ErrorAddress write_at,
                    std::optional<FileNumber> to, std::size_t record_size, RecordOrder order,
                    const std::function<void(ByteView)>& each_buffer);
  Bytes read_line(ErrorAddress at, FileNumber number);
  Bytes read_field(ErrorAddress at, FileNumber number);
  bool at_end(ErrorAddress at, FileNumber number);
  // A number that is not open is no failure.
  void close_file(ErrorAddress at, FileNumber number);
  // Closes the companion and the data file it is to replace and hands both over, still open:
  // the companion unsynced, the data file as it was read. REQUIRES: `companion` written through
  // open_replacement of `original`, an existing file opened for writing and not written. Raises
  // 53 when the companion is not open; a failed write of its last bytes raises at `at`.
  PreparedReplacement prepare_replacement(ErrorAddress at, FileNumber companion,
                                          FileNumber original);
  // The same for a data file that was not opened: `name`, resolved as `original` in the
  // companion's directory.
  PreparedReplacement prepare_replacement(ErrorAddress at, FileNumber companion, const Bytes& name,
                                          const Location& original);
  // Closes everything at an early end; what cannot be written then is given up.
  void close_all() noexcept;
  // Gives the file `to` the permission bits, owner, group (as they were when `from` was opened)
  // and extended attributes of `from`, each only where it differs, once every byte of `to` is
  // written. REQUIRES: `from` an existing file, not one created by its open.
  void take_attributes(ErrorAddress at, FileNumber to, FileNumber from);

  // A data file with two names may be written when `runs_own` says that its second name is the
  // run's own (the original an interrupted run kept); any other is refused as a hard link.
  void accept_second_names(std::function<bool(const Location&, const os::FileStamp&)> runs_own) {
    runs_own_second_name_ = std::move(runs_own);
  }

  // The length the file had when it was opened.
  std::uint64_t opened_length(ErrorAddress at, FileNumber number);
  // True when the open file's size or modification time moved since it was opened, or its name
  // leads elsewhere now: another program changed it. False too when that cannot be told.
  bool changed_since_opened(FileNumber number) noexcept;
  // Closes the file without writing what is pending and removes it from the disk: a companion
  // that is not needed, or that could not be written whole. A number that is not open is no
  // failure.
  void discard(ErrorAddress at, FileNumber number);

 private:
  // The slot of a file number; none (-1) for a number outside 1 to 15.
  static int slot(FileNumber number);
  OpenFile& file(ErrorAddress at, FileNumber number, FileMode mode);
  void check_free(ErrorAddress at, FileNumber number, const Bytes& name) const;
  // A file that an emptying open creates starts with the permission bits `fresh_mode`.
  void open(ErrorAddress at, FileNumber number, const Bytes& name, const os::OpenMode& request,
            FileMode mode, unsigned fresh_mode = kPrivateMode);
  // The same for `name` resolved as `where`: one gone since is looked for again by its name.
  // REQUIRES: check_free passed.
  void open_located(ErrorAddress at, FileNumber number, const Bytes& name, const Location& where,
                    const os::OpenMode& request, FileMode mode, unsigned fresh_mode);
  // The rest of `source`, from its position to the length it had when opened, in ranges of
  // whole buffers on several threads, each written at its place in `target`.
  void pass_rest_shared(ErrorAddress read_at, OpenFile& source, ErrorAddress write_at,
                        OpenFile& target, std::size_t buffer_length,
                        const std::function<void(ByteView)>& each_buffer);
  // What an open does when the name it was given is gone.
  enum class Gone { kLookAgain, kFailure };
  // Opens the file located: false when it is gone and `gone` says to look again.
  bool open_at(ErrorAddress at, FileNumber number, const Location& where,
               const os::OpenMode& request, FileMode mode, unsigned fresh_mode, Gone gone);
  // Opens for input the file kept in memory as `where`.
  void open_kept(FileNumber number, const Bytes& name, Location where, const Bytes& contents);
  // Creates the file, which must not exist yet: false when it does after all.
  bool create_fresh(OpenFile& opened, unsigned fresh_mode);
  // Opens the file there is, refusing what must not be written (links, pipes, read-only).
  void open_existing(ErrorAddress at, OpenFile& opened, const os::OpenMode& request);
  // A binary file borrows the spare buffers when it first reads or writes, and gives them back
  // when it is closed, so a run allocates them once.
  void lend_buffer(Buffer& spare, Buffer& to);
  // Reads the next records of `f` into its read buffer, whole records but for the last piece of
  // the file: how many bytes came.
  std::size_t read_records(ErrorAddress at, OpenFile& f, std::size_t record_size);
  // Writes `count` bytes at `f`'s position and moves it on.
  void write_through(ErrorAddress at, OpenFile& f, const char* data, std::size_t count);
  // Copies the bytes of `source` from `begin` to `end`, as they are on the disk, to `target` at
  // its position, through the spare write buffer.
  void copy_unchanged(ErrorAddress read_at, OpenFile& source, std::uint64_t begin,
                      std::uint64_t end, ErrorAddress write_at, OpenFile& target);
  void keep_buffers(OpenFile& f);
  // Closes the written companion of `number` and gives it, with its place, for a replacement.
  PreparedReplacement prepare_companion(ErrorAddress at, FileNumber number);
  // Whether the directory of `f` is on a FUSE file system, asked once per directory.
  bool through_fuse(const OpenFile& f);

  os::FileSystem& system_;
  DriveTable& drives_;
  std::array<std::unique_ptr<OpenFile>, kHighestNumber + 1> files_;
  Buffer spare_read_;
  Buffer spare_write_;
  std::string fuse_asked_of_;
  bool directory_through_fuse_ = false;
  std::function<bool(const Location&, const os::FileStamp&)> runs_own_second_name_;
  // Files written and closed that no replacement took, synced at close_all.
  std::vector<os::Handle> unsynced_;
};

}  // namespace renumbra
