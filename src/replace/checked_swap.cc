#include "replace/checked_swap.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "os/posix_io.h"

namespace renumbra {

namespace {

// The file at `path`, opened, when it is the file stamped `expected` and unchanged.
std::optional<posix::Fd> open_if_unchanged(const std::string& path,
                                           const posix::FileStamp& expected) {
  posix::Fd fd;
  try {
    fd = posix::open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  } catch (const SystemError& error) {
    if (error.err == ENOENT || error.err == ELOOP) return std::nullopt;
    throw;
  }
  if (posix::file_stamp(fd.get()) != expected) return std::nullopt;
  return fd;
}

// Copies the replaced file, which another program has just written to, back over the name,
// which holds `at_name` (the renumbered companion). True once the copy is in place and neither
// file changed meanwhile.
bool put_back(const SwapPaths& paths, int replaced, posix::FileStamp at_name) {
  for (int attempt = 0; attempt < kPutBackAttempts; ++attempt) {
    posix::FileStamp source = posix::file_stamp(replaced);
    posix::Fd copy =
        posix::open_path(paths.companion, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    posix::copy_contents(replaced, copy.get());
    posix::copy_attributes(replaced, copy.get());
    posix::sync(copy.get());
    posix::FileStamp copied = posix::file_stamp(copy.get());
    copy.close();
    std::optional<posix::Fd> ours = open_if_unchanged(paths.original, at_name);
    if (!ours) {
      posix::remove_file(paths.companion);
      return false;
    }
    posix::rename_path(paths.companion, paths.original);
    if (posix::file_stamp(ours->get()) != at_name) return false;
    if (posix::file_stamp(replaced) == source) return true;
    at_name = copied;
  }
  return false;
}

// Whether the name leads to the file stamped `expected`, unchanged.
bool leads_to_unchanged(const std::string& path, const posix::FileStamp& expected) {
  struct stat st {};
  return posix::link_status(path, st) && posix::stamp_of(st) == expected;
}

// True when the replaced file is the one read, of the length read, and its bytes are those read:
// only its time moved, as FUSE's hiding of a replaced file that is still open does on FAT.
bool only_time_moved(int replaced, const posix::FileStamp& now, const posix::FileStamp& read,
                     const std::optional<ContentSignature>& signature) {
  return signature && now.same_file(read) && now.size == read.size &&
         signature_of(replaced, read.size) == *signature;
}

}  // namespace

SwapOutcome swap_if_unchanged(const SwapPaths& paths, const posix::FileStamp& read,
                              const posix::FileStamp& placed, const posix::Fd& kept,
                              const std::optional<ContentSignature>& signature) {
  std::optional<posix::Fd> opened;
  if (!kept.is_open()) opened = open_if_unchanged(paths.original, read);
  if (kept.is_open() ? !leads_to_unchanged(paths.original, read) : !opened) {
    posix::remove_file(paths.companion);
    return SwapOutcome::kChangedBefore;
  }
  int replaced = kept.is_open() ? kept.get() : opened->get();
  posix::rename_path(paths.companion, paths.original);
  // The change time moves with the rename itself; size and modification time do not.
  posix::FileStamp now = posix::file_stamp(replaced);
  if (now == read || only_time_moved(replaced, now, read, signature)) {
    return SwapOutcome::kReplaced;
  }
  return put_back(paths, replaced, placed) ? SwapOutcome::kChangedAfter
                                           : SwapOutcome::kKeptChanging;
}

}  // namespace renumbra
