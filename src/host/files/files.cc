#include "host/files/files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "host/files/open_file.h"
#include "host/files/refusals.h"
#include "os/error_map.h"
#include "os/worker_pool.h"

namespace renumbra {

namespace {

using Access = os::OpenMode::Access;
using Create = os::OpenMode::Create;

// A file that is emptied and rewritten (a companion) is made readable and writable by its owner
// alone: it may hold the copy of a private file before it is given that file's mode.
unsigned creation_mode(const os::OpenMode& request) {
  return request.emptied ? FileTable::kPrivateMode : 0666;
}

bool creates(const os::OpenMode& request) { return request.create != Create::kNever; }
bool writes(const os::OpenMode& request) { return request.access != Access::kRead; }

// The signature of a data file read to the length it had when opened; none when less was read.
std::optional<ContentSignature> read_whole(const OpenFile& f) {
  if (!f.read_signature || f.read_signature->length() != f.opened.size) return std::nullopt;
  return f.read_signature;
}

// A large file: the disk is started on its bytes as they are written, a run of this many at a
// time, so that the sync before the file's replacement finds little left to wait for. Runs
// smaller than this made the disk's requests smaller and a run slower.
constexpr std::uint64_t kWritebackRun = 256 * 1024;
// What is left of a run once the companion is written is started too when it is at least this
// long, so that the group's sync finds it under way: files of 32 and 64 KiB were then 6 and 20 %
// faster on the disk; a start for each smaller file made files of 16 KiB and of 181 bytes slower.
constexpr std::uint64_t kShortestRestStarted = 32 * 1024;

// A data file with at least this much left to pass once its companion is open is passed on
// several threads, each taking this many whole buffers at a time: the processors then read,
// renumber and write different parts of it at once.
constexpr std::uint64_t kSharedPassLength = 64 * 1024 * 1024;
constexpr std::size_t kBuffersSharedTogether = 64;
constexpr WorkSharing kSharedPassSharing{1, 8, 1};

// One file at a time is passed so, whichever file table passes it: where several large files are
// passed at once, each on a thread of its own, the processors are busy already, and more threads
// would only take more memory.
std::atomic<bool> a_pass_is_shared{false};

// Starts the disk on what was written since its last start, when that is at least `shortest`.
void start_unstarted_run(OpenFile& f, std::uint64_t shortest) {
  if (f.writeback_to - f.writeback_from < shortest) return;
  f.system->start_writeback(f.file, f.writeback_from, f.writeback_to - f.writeback_from);
  f.writeback_from = f.writeback_to;
}

// Notes `count` bytes written at `offset` and starts the disk on the run they end, once it is
// long enough. A write elsewhere begins a new run; what the old one left is the sync's.
void start_writeback_of_runs(OpenFile& f, std::uint64_t offset, std::size_t count) {
  if (offset != f.writeback_to) f.writeback_from = offset;
  f.writeback_to = offset + count;
  start_unstarted_run(f, kWritebackRun);
}

}  // namespace

FileTable::FileTable(os::FileSystem& system, DriveTable& drives)
    : system_(system), drives_(drives) {}

FileTable::~FileTable() { close_all(); }

void FileTable::lend_buffer(Buffer& spare, Buffer& to) {
  if (to.capacity == 0 && spare.capacity > 0) to = std::move(spare);
  to.ensure(kBinaryBufferSize);
}

void FileTable::keep_buffers(OpenFile& f) {
  if (f.read_buffer.capacity > spare_read_.capacity) spare_read_ = std::move(f.read_buffer);
  if (f.write_buffer.capacity > spare_write_.capacity) spare_write_ = std::move(f.write_buffer);
}

int FileTable::slot(FileNumber number) {
  int n = static_cast<int>(number);
  return n >= 1 && n <= kHighestNumber ? n : -1;
}

void FileTable::check_free(ErrorAddress at, FileNumber number, const Bytes& name) const {
  int n = slot(number);
  if (n < 0) {
    throw Failure(kArgumentNotAccepted, at,
                  "no such file number " + std::to_string(static_cast<int>(number)));
  }
  if (files_[n]) {
    throw Failure(kFileAlreadyOpen, at, "file number " + std::to_string(n) + " is open");
  }
  if (host_visible(name).empty()) throw Failure(kEmptyFileName, at, "empty file name");
}

void FileTable::open(ErrorAddress at, FileNumber number, const Bytes& name,
                     const os::OpenMode& request, FileMode mode, unsigned fresh_mode) {
  check_free(at, number, name);
  // The directory's listing names the file, and the open itself tells whether it is still there.
  Missing missing = creates(request) ? Missing::kExpected : Missing::kOpenTells;
  open_located(at, number, name, drives_.locate(at, upper_case(name), missing), request, mode,
               fresh_mode);
}

void FileTable::open_located(ErrorAddress at, FileNumber number, const Bytes& name,
                             const Location& where, const os::OpenMode& request, FileMode mode,
                             unsigned fresh_mode) {
  if (creates(request)) {
    open_at(at, number, where, request, mode, fresh_mode, Gone::kFailure);
  } else if (!where.exists ||
             !open_at(at, number, where, request, mode, fresh_mode, Gone::kLookAgain)) {
    // Only a name gone since the listing is looked for again, in the directory read anew.
    if (where.exists) drives_.note_removed(where);
    open_at(at, number, drives_.locate(at, upper_case(name), Missing::kLookAgain), request, mode,
            fresh_mode, Gone::kFailure);
  }
  files_[slot(number)]->name = name;
}

bool FileTable::open_at(ErrorAddress at, FileNumber number, const Location& where,
                        const os::OpenMode& request, FileMode mode, unsigned fresh_mode,
                        Gone gone) {
  if (where.leaf.empty()) {
    throw Failure(kAccessRefused, at,
                  "access refused: " + directory_not_file(drives_.shown_path(where)));
  }
  if (!where.exists && !creates(request)) {
    throw Failure(kFileNotFound, at, "file not found: " + drives_.shown_path(where));
  }
  auto opened = std::make_unique<OpenFile>();
  opened->mode = mode;
  opened->where = where;
  opened->host_path = join_host_path(opened->directory(), where.leaf);
  opened->system = &system_;
  opened->to_be_replaced = writes(request) && !creates(request);
  try {
    if (request.emptied && !where.exists && create_fresh(*opened, fresh_mode)) {
      // Made by this open, so it is a plain file of one name, empty, and shown to no one new.
    } else {
      open_existing(at, *opened, request);
    }
  } catch (const SystemError& error) {
    std::string shown = opened->shown();
    os::Cause cause = os::cause_of(error);
    if (cause == os::Cause::kNotFound &&
        !system_.status_of(drives_.host_directory(where), os::Links::kFollowed)) {
      throw Failure(
          kPathNotFound, at,
          "path not found: the directory of " + shown + " (" + drives_.host_directory(where) + ")");
    }
    if (cause == os::Cause::kNotFound && gone == Gone::kLookAgain) return false;
    if (cause == os::Cause::kLink && writes(request)) {
      throw Failure(kAccessRefused, at, "access refused: " + symbolic_link(shown));
    }
    raise_system_failure(at, error, shown);
  }
  if (!where.exists) drives_.note_added(where);
  if (opened->to_be_replaced && through_fuse(*opened)) opened->read_signature.emplace();
  files_[slot(number)] = std::move(opened);
  return true;
}

bool FileTable::through_fuse(const OpenFile& f) {
  if (fuse_asked_of_ != f.directory()) {
    fuse_asked_of_ = f.directory();
    directory_through_fuse_ = system_.served_by_a_program(f.file);
  }
  return directory_through_fuse_;
}

bool FileTable::create_fresh(OpenFile& opened, unsigned fresh_mode) {
  os::OpenMode fresh;
  fresh.access = Access::kReadWrite;
  fresh.create = Create::kOnlyNew;
  fresh.follows_links = false;
  fresh.fresh_mode = fresh_mode;
  try {
    opened.file = system_.open(opened.host_path, fresh);
  } catch (const SystemError& error) {
    // Made by another meanwhile: looked at as it is.
    if (os::cause_of(error) == os::Cause::kExists) return false;
    throw;
  }
  return true;
}

void FileTable::open_existing(ErrorAddress at, OpenFile& opened, const os::OpenMode& request) {
  // A pipe of that name cannot hold the run: the seam never waits at an open. A file that may be
  // written must be a plain file of one name: writing through a link would change a file
  // elsewhere, and replacing one of several hard links would split it from its other names. It
  // is emptied only once that is known. A data file is opened without touching its access
  // time where the host allows it, so that a file in which nothing changes keeps all its times.
  os::OpenMode existing = request;
  existing.emptied = false;
  existing.follows_links = !writes(request);
  existing.keeps_access_time = true;
  existing.fresh_mode = creation_mode(request);
  opened.file = system_.open(opened.host_path, existing);
  os::Status status = system_.status(opened.file);
  if (status.kind != os::Kind::kFile) {
    throw Failure(kAccessRefused, at, "access refused: not a plain file: " + opened.shown());
  }
  bool runs_own = status.names == 2 && runs_own_second_name_ &&
                  runs_own_second_name_(opened.where, status.stamp);
  if (writes(request) && status.names > 1 && !runs_own) {
    throw Failure(kAccessRefused, at,
                  "access refused: " + several_names(opened.shown(), status.names));
  }
  if (writes(request) && !creates(request) && (status.ownership.mode & 0222) == 0) {
    throw Failure(kAccessRefused, at, "access refused: " + no_write_bit(opened.shown()));
  }
  if (request.emptied) system_.empty(opened.file);
  // A file left by an earlier run is made private too, before anything is written to it.
  if (request.emptied && (status.ownership.mode & 077) != 0) {
    system_.set_mode(opened.file, kPrivateMode);
  }
  opened.opened = status.stamp;
  opened.owner = status.ownership;
}

void FileTable::open_input(ErrorAddress at, FileNumber number, const Bytes& name) {
  check_free(at, number, name);
  Location where = drives_.locate(at, upper_case(name), Missing::kOpenTells);
  if (const Bytes* kept = drives_.kept_in_memory(where)) {
    return open_kept(number, name, std::move(where), *kept);
  }
  open_located(at, number, name, where, {}, FileMode::kInput, kPrivateMode);
}

void FileTable::open_kept(FileNumber number, const Bytes& name, Location where,
                          const Bytes& contents) {
  auto opened = std::make_unique<OpenFile>();
  opened->system = &system_;
  opened->mode = FileMode::kInput;
  opened->name = name;
  opened->where = std::move(where);
  opened->host_path = DriveTable::host_path(opened->where);
  // The whole file is read ahead, and nothing more is there to read.
  opened->read_buffer.ensure(contents.size());
  std::copy(contents.begin(), contents.end(), opened->read_buffer.data.get());
  opened->read_buffer.length = contents.size();
  opened->physical_end = true;
  files_[slot(number)] = std::move(opened);
}

namespace {

os::OpenMode request_for(BinaryAccess access) {
  os::OpenMode request;
  request.access = access == BinaryAccess::kReadOnly ? Access::kRead : Access::kReadWrite;
  if (access == BinaryAccess::kReadWrite || access == BinaryAccess::kReadWriteEmptied) {
    request.create = Create::kIfMissing;
  }
  request.emptied = access == BinaryAccess::kReadWriteEmptied;
  request.reads_where_read_only = access == BinaryAccess::kReadWriteExistingOrRead;
  return request;
}

}  // namespace

void FileTable::open_binary(ErrorAddress at, FileNumber number, const Bytes& name,
                            BinaryAccess access) {
  open(at, number, name, request_for(access), FileMode::kBinary);
}

void FileTable::open_binary(ErrorAddress at, FileNumber number, const Bytes& name,
                            const Location& where, BinaryAccess access) {
  check_free(at, number, name);
  open_located(at, number, name, where, request_for(access), FileMode::kBinary, kPrivateMode);
}

void FileTable::open_replacement(ErrorAddress at, FileNumber number, const Bytes& name,
                                 const Location& where, FileNumber replacing) {
  file(at, replacing, FileMode::kBinary);
  check_free(at, number, name);
  // Private while it is written, whatever the data file's mode: it may hold the copy of a file
  // that some users may not read (its access list or its group may keep them out), and it is
  // given the data file's mode and attributes only once it is whole.
  open_located(at, number, name, where, request_for(BinaryAccess::kReadWriteEmptied),
               FileMode::kBinary, kPrivateMode);
}

OpenFile& FileTable::file(ErrorAddress at, FileNumber number, FileMode mode) {
  int n = slot(number);
  if (n < 0 || !files_[n] || files_[n]->mode != mode) {
    throw Failure(
        kWrongFileMode, at,
        "file number " + std::to_string(static_cast<int>(number)) + " is not open in that mode");
  }
  return *files_[n];
}

void FileTable::read_bytes(ErrorAddress at, FileNumber number, std::size_t count, Bytes& into) {
  OpenFile& f = file(at, number, FileMode::kBinary);
  into.clear();
  try {
    f.flush();
    Buffer& buffer = f.read_buffer;
    while (into.size() < count) {
      std::uint64_t buffered_end = f.read_offset + buffer.length;
      if (f.position >= f.read_offset && f.position < buffered_end) {
        std::size_t from = static_cast<std::size_t>(f.position - f.read_offset);
        std::size_t take = std::min(count - into.size(), buffer.length - from);
        into.append(buffer.data.get() + from, take);
        f.position += take;
        continue;
      }
      // A data file is read to the length it had when opened, not once more to find its end:
      // one that grew meanwhile is caught before its replacement and done again.
      if (f.to_be_replaced && f.position >= f.opened.size) break;
      lend_buffer(spare_read_, buffer);
      buffer.length =
          system_.read_some_at(f.file, buffer.data.get(), kBinaryBufferSize, f.position);
      f.read_offset = f.position;
      if (buffer.length == 0) break;
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
}

Bytes FileTable::read_bytes(ErrorAddress at, FileNumber number, std::size_t count) {
  Bytes bytes;
  read_bytes(at, number, count, bytes);
  return bytes;
}

void FileTable::write_bytes(ErrorAddress at, FileNumber number, const Bytes& bytes) {
  OpenFile& f = file(at, number, FileMode::kBinary);
  try {
    f.read_buffer.length = 0;
    Buffer& buffer = f.write_buffer;
    if (buffer.length > 0 && f.write_offset + buffer.length != f.position) f.flush();
    if (buffer.length == 0) f.write_offset = f.position;
    lend_buffer(spare_write_, buffer);
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t take = std::min(bytes.size() - done, kBinaryBufferSize - buffer.length);
      std::memcpy(buffer.data.get() + buffer.length, bytes.data() + done, take);
      buffer.length += take;
      done += take;
      if (buffer.length == kBinaryBufferSize) {
        std::uint64_t flushed_at = f.write_offset;
        f.flush();
        start_writeback_of_runs(f, flushed_at, kBinaryBufferSize);
        f.write_offset = f.position + done;
      }
    }
    f.position += bytes.size();
    f.written = true;
    f.written_stamp.reset();
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
}

std::size_t FileTable::read_records(ErrorAddress at, OpenFile& f, std::size_t record_size) {
  std::size_t wanted = kBinaryBufferSize / record_size * record_size;
  if (f.to_be_replaced) {
    if (f.position >= f.opened.size) return 0;
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, f.opened.size - f.position));
  }
  try {
    std::size_t got = system_.read_at(f.file, f.read_buffer.data.get(), wanted, f.position);
    if (f.read_signature && f.read_signature->length() == f.position) {
      f.read_signature->add(f.read_buffer.data.get(), got);
    }
    return got;
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
}

void FileTable::write_through(ErrorAddress at, OpenFile& f, const char* data, std::size_t count) {
  try {
    f.flush();
    system_.write_at(f.file, data, count, f.position);
    start_writeback_of_runs(f, f.position, count);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f.shown());
  }
  f.position += count;
  f.written = true;
  f.written_stamp.reset();
}

void FileTable::copy_unchanged(ErrorAddress read_at, OpenFile& source, std::uint64_t begin,
                               std::uint64_t end, ErrorAddress write_at, OpenFile& target) {
  lend_buffer(spare_write_, target.write_buffer);
  char* bytes = target.write_buffer.data.get();
  for (std::uint64_t at = begin; at < end;) {
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBinaryBufferSize, end - at));
    std::size_t count = 0;
    try {
      count = system_.read_at(source.file, bytes, wanted, at);
    } catch (const SystemError& error) {
      raise_system_failure(read_at, error, source.shown());
    }
    // Cut short meanwhile: the check before the replacement finds the file changed.
    if (count == 0) return;
    write_through(write_at, target, bytes, count);
    at += count;
  }
}

void FileTable::pass_buffers(ErrorAddress read_at, FileNumber from, ErrorAddress write_at,
                             std::optional<FileNumber> to, std::size_t record_size,
                             RecordOrder order, const std::function<void(ByteView)>& each_buffer) {
  OpenFile& source = file(read_at, from, FileMode::kBinary);
  try {
    source.flush();
  } catch (const SystemError& error) {
    raise_system_failure(read_at, error, source.shown());
  }
  // The buffer is about to hold changed bytes, so nothing reads it back as the file's own.
  source.read_buffer.length = 0;
  lend_buffer(spare_read_, source.read_buffer);
  char* records = source.read_buffer.data.get();
  std::size_t wanted = kBinaryBufferSize / record_size * record_size;
  std::uint64_t begin = source.position;
  OpenFile* target = nullptr;
  for (std::size_t count = read_records(read_at, source, record_size); count > 0;
       count = read_records(read_at, source, record_size)) {
    each_buffer(ByteView(records, count));
    if (!target && to && files_[slot(*to)]) {
      target = &file(write_at, *to, FileMode::kBinary);
      target->read_buffer.length = 0;
      copy_unchanged(read_at, source, begin, source.position, write_at, *target);
    }
    if (target) write_through(write_at, *target, records, count);
    source.position += count;
    // Fewer than a full buffer: the end of the file has come.
    if (count < wanted) break;
    // Signed as it is read, the data file is read in order.
    if (target && order == RecordOrder::kAny && source.to_be_replaced && !source.read_signature &&
        source.opened.size >= source.position + kSharedPassLength &&
        !a_pass_is_shared.exchange(true)) {
      struct Done {
        ~Done() { a_pass_is_shared = false; }
      } done;
      return pass_rest_shared(read_at, source, write_at, *target, wanted, each_buffer);
    }
  }
}

void FileTable::pass_rest_shared(ErrorAddress read_at, OpenFile& source, ErrorAddress write_at,
                                 OpenFile& target, std::size_t buffer_length,
                                 const std::function<void(ByteView)>& each_buffer) {
  try {
    target.flush();
  } catch (const SystemError& error) {
    raise_system_failure(write_at, error, target.shown());
  }
  const std::uint64_t begin = source.position;
  const std::uint64_t end = source.opened.size;
  const std::uint64_t range = kBuffersSharedTogether * buffer_length;
  const std::size_t ranges = static_cast<std::size_t>((end - begin + range - 1) / range);
  // What failed in each range, and whether in the read; the first one in the file's order is
  // raised, as a pass in order would have raised it.
  std::vector<std::exception_ptr> failed(ranges);
  std::vector<char> failed_reading(ranges, 0);
  share_work(ranges, kSharedPassSharing, [&](std::size_t i) {
    const std::uint64_t last = std::min(end, begin + (i + 1) * range);
    bool reading = true;
    try {
      std::unique_ptr<char[]> buffer(new char[buffer_length]);
      for (std::uint64_t at = begin + i * range; at < last;) {
        reading = true;
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_length, last - at));
        std::size_t count = system_.read_at(source.file, buffer.get(), wanted, at);
        // Cut short meanwhile: the check before the replacement finds the file changed.
        if (count == 0) return;
        each_buffer(ByteView(buffer.get(), count));
        reading = false;
        system_.write_at(target.file, buffer.get(), count, at);
        system_.start_writeback(target.file, at, count);
        at += count;
      }
    } catch (...) {
      failed[i] = std::current_exception();
      failed_reading[i] = reading;
    }
  });
  for (std::size_t i = 0; i < ranges; ++i) {
    if (!failed[i]) continue;
    try {
      std::rethrow_exception(failed[i]);
    } catch (const SystemError& error) {
      if (failed_reading[i]) raise_system_failure(read_at, error, source.shown());
      raise_system_failure(write_at, error, target.shown());
    }
  }
  source.position = end;
  target.position = end;
  // Each piece was started as it was written.
  target.writeback_from = target.writeback_to = end;
  target.written = true;
  target.written_stamp.reset();
}

void FileTable::close_file(ErrorAddress at, FileNumber number) {
  int n = slot(number);
  if (n < 0 || !files_[n]) return;
  std::unique_ptr<OpenFile> f = std::move(files_[n]);
  try {
    f->flush();
    keep_buffers(*f);
    if (f->written) {
      // Synced later, at close_all, unless a replacement takes it first.
      unsynced_.push_back(std::move(f->file));
    } else {
      f->file.close();
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f->shown());
  }
}

std::uint64_t FileTable::opened_length(ErrorAddress at, FileNumber number) {
  return file(at, number, FileMode::kBinary).opened.size;
}

bool FileTable::changed_since_opened(FileNumber number) noexcept {
  int n = slot(number);
  if (n < 0 || !files_[n]) return false;
  const OpenFile& f = *files_[n];
  try {
    std::optional<os::Status> named = system_.status_of(f.host_path, os::Links::kNotFollowed);
    return system_.status(f.file).stamp != f.opened || !named || !named->stamp.same_file(f.opened);
  } catch (const SystemError&) {
    return false;
  }
}

void FileTable::discard(ErrorAddress at, FileNumber number) {
  int n = slot(number);
  if (n < 0 || !files_[n]) return;
  std::unique_ptr<OpenFile> f = std::move(files_[n]);
  f->write_buffer.length = 0;
  keep_buffers(*f);
  try {
    f->file.close();
    system_.remove(f->host_path);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f->shown());
  }
  drives_.note_removed(f->where);
}

PreparedReplacement FileTable::prepare_companion(ErrorAddress at, FileNumber number) {
  int n = slot(number);
  if (n < 0 || !files_[n]) {
    throw Failure(kFileNotFound, at,
                  "file not found: file number " + std::to_string(static_cast<int>(number)) +
                      " holds no companion");
  }
  std::unique_ptr<OpenFile> f = std::move(files_[n]);
  try {
    f->flush();
  } catch (const SystemError& error) {
    raise_system_failure(at, error, f->shown());
  }
  // Nothing more is written: the rest of the last run is started too.
  start_unstarted_run(*f, kShortestRestStarted);
  keep_buffers(*f);
  PreparedReplacement prepared;
  prepared.companion = f->where;
  prepared.companion.exists = true;
  prepared.written = std::move(f->file);
  prepared.written_stamp = f->written_stamp;
  return prepared;
}

PreparedReplacement FileTable::prepare_replacement(ErrorAddress at, FileNumber companion,
                                                   FileNumber original) {
  file(at, original, FileMode::kBinary);
  PreparedReplacement prepared = prepare_companion(at, companion);
  std::unique_ptr<OpenFile> f = std::move(files_[slot(original)]);
  keep_buffers(*f);
  prepared.name = std::move(f->name);
  prepared.original = std::move(f->where);
  // Kept open for its replacement, which checks that the file is still as it was read and
  // looks at it once more just after the rename.
  prepared.read = ReadOriginal{f->opened, std::move(f->file), read_whole(*f)};
  return prepared;
}

PreparedReplacement FileTable::prepare_replacement(ErrorAddress at, FileNumber companion,
                                                   const Bytes& name, const Location& original) {
  PreparedReplacement prepared = prepare_companion(at, companion);
  prepared.name = name;
  prepared.original = original;
  return prepared;
}

void FileTable::close_all() noexcept {
  for (auto& f : files_) {
    if (!f) continue;
    try {
      f->flush();
    } catch (const SystemError&) {
      // The run is ending on an earlier failure; the partial companion is not the data file.
    }
    f.reset();
  }
  for (os::Handle& unsynced : unsynced_) {
    try {
      system_.sync(unsynced);
      unsynced.close();
    } catch (const SystemError&) {
      // As above: a file that replaces nothing.
    }
  }
  unsynced_.clear();
}

}  // namespace renumbra
