#include "replace/checked_swap.h"

#include <optional>

#include "os/error_map.h"

namespace renumbra {

namespace {

// A plain read of a file to be looked at; a link is refused, a pipe never holds the open.
constexpr os::OpenMode kLookAt{.access = os::OpenMode::Access::kRead, .follows_links = false};

// The file at `path`, opened, when it is the file stamped `expected` and unchanged.
std::optional<os::Handle> open_if_unchanged(os::FileSystem& system, const std::string& path,
                                            const os::FileStamp& expected) {
  os::Handle file;
  try {
    file = system.open(path, kLookAt);
  } catch (const SystemError& error) {
    os::Cause cause = os::cause_of(error);
    if (cause == os::Cause::kNotFound || cause == os::Cause::kLink) return std::nullopt;
    throw;
  }
  if (system.status(file).stamp != expected) return std::nullopt;
  return file;
}

// Copies the replaced file, which another program has just written to, back over the name,
// which holds `at_name` (the renumbered companion). True once the copy is in place and neither
// file changed meanwhile.
bool put_back(os::FileSystem& system, const SwapPaths& paths, const os::Handle& replaced,
              os::FileStamp at_name) {
  constexpr os::OpenMode kFresh{.access = os::OpenMode::Access::kReadWrite,
                                .create = os::OpenMode::Create::kOnlyNew,
                                .follows_links = false,
                                .fresh_mode = 0600};
  for (int attempt = 0; attempt < kPutBackAttempts; ++attempt) {
    os::Status source = system.status(replaced);
    os::Handle copy = system.open(paths.companion, kFresh);
    system.copy_contents(replaced, copy);
    system.copy_attributes(replaced, source.ownership, system.attribute_names(replaced), copy);
    system.sync(copy);
    os::FileStamp copied = system.status(copy).stamp;
    copy.close();
    std::optional<os::Handle> ours = open_if_unchanged(system, paths.original, at_name);
    if (!ours) {
      system.remove(paths.companion);
      return false;
    }
    system.rename(paths.companion, paths.original);
    if (system.status(*ours).stamp != at_name) return false;
    if (system.status(replaced).stamp == source.stamp) return true;
    at_name = copied;
  }
  return false;
}

// Whether the name leads to the file stamped `expected`, unchanged.
bool leads_to_unchanged(os::FileSystem& system, const std::string& path,
                        const os::FileStamp& expected) {
  std::optional<os::Status> found = system.status_of(path, os::Links::kNotFollowed);
  return found && found->stamp == expected;
}

// True when the replaced file is the one read, of the length read, and its bytes are those read:
// only its time moved, as FUSE's hiding of a replaced file that is still open does on FAT.
bool only_time_moved(os::FileSystem& system, const os::Handle& replaced, const os::FileStamp& now,
                     const os::FileStamp& read, const std::optional<ContentSignature>& signature) {
  return signature && now.same_file(read) && now.size == read.size &&
         signature_of(system, replaced, read.size) == *signature;
}

}  // namespace

SwapOutcome swap_if_unchanged(os::FileSystem& system, const SwapPaths& paths,
                              const os::FileStamp& read, const os::FileStamp& placed,
                              const os::Handle& kept,
                              const std::optional<ContentSignature>& signature) {
  std::optional<os::Handle> opened;
  if (!kept.is_open()) opened = open_if_unchanged(system, paths.original, read);
  if (kept.is_open() ? !leads_to_unchanged(system, paths.original, read) : !opened) {
    system.remove(paths.companion);
    return SwapOutcome::kChangedBefore;
  }
  os::OpenElsewhere held =
      kept.is_open() ? system.held_elsewhere(kept) : os::OpenElsewhere::kCannotTell;
  if (held == os::OpenElsewhere::kYes) {
    system.remove(paths.companion);
    return SwapOutcome::kOpenElsewhere;
  }
  const os::Handle& replaced = kept.is_open() ? kept : *opened;
  system.rename(paths.companion, paths.original);
  // The change time moves with the rename itself; size and modification time do not.
  os::FileStamp now = system.status(replaced).stamp;
  if (now == read || only_time_moved(system, replaced, now, read, signature)) {
    return held == os::OpenElsewhere::kNo ? SwapOutcome::kReplaced : SwapOutcome::kReplacedUnseen;
  }
  return put_back(system, paths, replaced, placed) ? SwapOutcome::kChangedAfter
                                                   : SwapOutcome::kKeptChanging;
}

}  // namespace renumbra
