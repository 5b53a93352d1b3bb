/*
 * Keeps a file system in memory as two maps onto shared inodes: names_ from a full path, open_
 * from a handle's number. An inode outlives its last name while a handle, or a hold for writing by
 * another program, still points to it. The operations that can be made to fail first log
 * themselves in calls_, then throw the fault set for them, and only then change names or bytes
 * themselves. The main mutex is recursive, so that rename's actions and nested calls can enter the
 * fake again on the same thread. The table of locks waits on a mutex of its own, and the hooks
 * that hold up looks and closes run with neither mutex held.
 */
#include "support/fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/system_code.h"

namespace renumbra::testing {

namespace {

// Part of every stamp and of every key in the tables of held and locked files, so a key built from
// a stamp's device and inode finds its entry there.
constexpr std::uint64_t kDevice = 7;
// Standard error, kept among the names where no path of a test reaches it.
const std::string kStandardError = "<standard error>";

// "/d/A.DAT" gives "/d", while "/A.DAT" gives "/" rather than an empty string. The root is its own
// parent, and a path without a slash comes back whole.
std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, npos + 1 wraps round to 0 and the whole path comes back.
std::string leaf_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The fake speaks in POSIX errors; the seam's failures carry the platform's own code.
[[noreturn]] void fail(int err, const char* call) { throw SystemError{system_code(err), call}; }

}  // namespace

FakeFileSystem& lasting_fake_file_system() {
  static std::mutex kept_mutex;
  // The vector is allocated and never deleted, so no destructor runs at exit. It holds pointers,
  // so a reference handed out earlier stays good when the vector grows.
  static auto& kept = *new std::vector<std::unique_ptr<FakeFileSystem>>;
  const std::lock_guard<std::mutex> hold(kept_mutex);
  return *kept.emplace_back(std::make_unique<FakeFileSystem>());
}

// The root must be there before anything else: require_directory_of looks it up for a path such as
// "/A.DAT".
FakeFileSystem::FakeFileSystem() {
  add_directory("/");
  add_file(kStandardError, "");
}

FakeFileSystem::~FakeFileSystem() {
  std::unique_lock<std::mutex> delayed(lock_table_mutex_);
  // The delay has to end before the wait below: a look still waiting for the table could never
  // reach the point where it lowers locked_looks_. The wait gives up the mutex meanwhile, which
  // the look needs for that.
  lock_table_delayed_ = false;
  lock_table_released_.notify_all();
  locked_looks_done_.wait(delayed, [this] { return locked_looks_ == 0; });
}

std::string FakeFileSystem::written_to_standard_error() const {
  const Lock lock(mutex_);
  return *bytes_of(kStandardError);
}

// Puts the name in without asking for its parent. The scene must add the parents itself, or a
// later open, link or rename below the path fails with ENOENT.
void FakeFileSystem::add_directory(const std::string& path) {
  const Lock lock(mutex_);
  auto inode = std::make_shared<Inode>();
  inode->number = next_inode_++;
  inode->kind = os::Kind::kDirectory;
  inode->mode = 0755;
  inode->names = 1;
  names_[path] = inode;
}

// The owner and group stay at the inode's defaults whatever set_user says, unlike a file that open
// creates, which takes them from the current user.
void FakeFileSystem::add_file(const std::string& path, const std::string& bytes, unsigned mode) {
  const Lock lock(mutex_);
  auto inode = std::make_shared<Inode>();
  inode->number = next_inode_++;
  inode->bytes = bytes;
  inode->mode = mode;
  inode->names = 1;
  inode->modified = clock_++;
  names_[path] = inode;
}

void FakeFileSystem::add_symbolic_link(const std::string& path, const std::string& target) {
  auto inode = std::make_shared<Inode>();
  inode->number = next_inode_++;
  inode->kind = os::Kind::kLink;
  inode->mode = 0777;
  inode->names = 1;
  inode->target = target;
  names_[path] = inode;
}

// The name must already exist, as its inode is used unchecked. On a symbolic link the protection
// goes to the link itself, not to its target.
void FakeFileSystem::set_protection(const std::string& path, os::Protection protection) {
  at(path)->protection = protection;
}

void FakeFileSystem::set_protection_shown(ProtectionShown shown) { protection_shown_ = shown; }

// Links are not followed here, so a symbolic link gives none, just as a directory or a missing
// name does.
std::optional<std::string> FakeFileSystem::bytes_of(const std::string& path) const {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode || inode->kind != os::Kind::kFile) return std::nullopt;
  return inode->bytes;
}

bool FakeFileSystem::exists(const std::string& path) const {
  const Lock lock(mutex_);
  return at(path) != nullptr;
}

std::uint64_t FakeFileSystem::names_of(const std::string& path) const {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path);
  return inode ? inode->names : 0;
}

unsigned FakeFileSystem::mode_of(const std::string& path) const {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path);
  return inode ? inode->mode : 0;
}

// Leaves no entry in calls_, so a test's count of the run's own calls is not disturbed.
void FakeFileSystem::append_by_another(const std::string& path, const std::string& bytes) {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) return;
  inode->bytes += bytes;
  touch(*inode);
}

// One action is kept for each target: setting another for the same name before the rename replaces
// the first.
void FakeFileSystem::before_rename_onto(const std::string& to, std::function<void()> action) {
  const Lock lock(mutex_);
  before_rename_[to] = std::move(action);
}

void FakeFileSystem::after_rename_onto(const std::string& to, std::function<void()> action) {
  const Lock lock(mutex_);
  after_rename_[to] = std::move(action);
}

void FakeFileSystem::fail_next(const std::string& operation, int err, const std::string& path) {
  const Lock lock(mutex_);
  faults_.push_back({operation, err, path});
}

void FakeFileSystem::set_free_space(std::optional<std::uint64_t> bytes, std::uint64_t block_size) {
  const Lock lock(mutex_);
  free_bytes_ = bytes;
  block_size_ = block_size;
  // Measured after block_size_ is set, because bytes_in_use rounds with it. The block size must
  // not be zero, since it is divided by there.
  used_when_set_ = bytes_in_use();
}

void FakeFileSystem::set_open_file_limit(std::optional<std::size_t> limit,
                                         std::optional<std::size_t> highest) {
  const Lock lock(mutex_);
  open_file_limit_ = limit;
  // Without a highest value the limit is its own ceiling: after a limit of 10 alone,
  // raise_open_file_limit(50) leaves it at 10.
  highest_open_file_limit_ = highest ? highest : limit;
}

void FakeFileSystem::set_group_sync(os::GroupSync way) {
  const Lock lock(mutex_);
  group_sync_ = way;
}

void FakeFileSystem::set_served_by_a_program(bool served) {
  const Lock lock(mutex_);
  served_ = served;
}

// The hold is keyed by inode number, not by path, so it follows the file through renames and is
// found under each of its hard links. The name must exist when this is called.
void FakeFileSystem::hold_open_by_another(const std::string& path, const std::string& pid) {
  const Lock lock(mutex_);
  held_open_[{kDevice, at(path)->number}] = {pid, "open"};
}

void FakeFileSystem::hold_open_for_writing_by_another(const std::string& path,
                                                      const std::string& pid) {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path);
  held_open_[{kDevice, inode->number}] = {pid, "open", true};
  // Keeping the inode lets files_held_open report how many names the file has at the time of the
  // look, down to 0 once the last is removed.
  held_inodes_[{kDevice, inode->number}] = inode;
}

void FakeFileSystem::lock_by_another(const std::string& path, const std::string& pid) {
  const Lock lock(mutex_);
  locked_[{kDevice, at(path)->number}] = {pid, "FLOCK lock"};
}

void FakeFileSystem::hold_open_unseen(const std::string& path) {
  const Lock lock(mutex_);
  held_unseen_.insert({kDevice, at(path)->number});
}

void FakeFileSystem::set_open_elsewhere_told(bool told) {
  const Lock lock(mutex_);
  open_elsewhere_told_ = told;
}

void FakeFileSystem::hold_up_looks(std::function<void(const std::string&)> hold_up) {
  const Lock lock(mutex_);
  hold_up_ = std::move(hold_up);
}

void FakeFileSystem::hold_up_closes(std::function<void()> hold_up) {
  const Lock lock(mutex_);
  close_hold_up_ = std::move(hold_up);
}

void FakeFileSystem::delay_lock_table() {
  const std::lock_guard<std::mutex> delayed(lock_table_mutex_);
  lock_table_delayed_ = true;
}

void FakeFileSystem::release_lock_table() {
  {
    // Cleared under the mutex, so that a look which has just tested the flag cannot miss the
    // wake-up before it starts to wait.
    const std::lock_guard<std::mutex> delayed(lock_table_mutex_);
    lock_table_delayed_ = false;
  }
  lock_table_released_.notify_all();
}

void FakeFileSystem::set_user(std::uint32_t user, std::vector<std::uint32_t> groups,
                              bool privileged) {
  const Lock lock(mutex_);
  user_ = user;
  groups_ = std::move(groups);
  privileged_ = privileged;
}

// Compares the start of the text only: "sync" also counts "sync_file_system", and "remove" also
// counts "remove_directory". A trailing space, as in "remove ", keeps them apart.
std::size_t FakeFileSystem::count_calls(const std::string& prefix) const {
  const Lock lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

void FakeFileSystem::call(const std::string& text) { calls_.push_back(text); }

// Takes the first fault that matches, so several set for one operation strike in the order they
// were set. Callers log the call before they come here, which is why a failed attempt still shows
// in calls().
void FakeFileSystem::fault(const std::string& operation, const std::string& path) {
  auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.operation == operation && (f.path.empty() || f.path == path);
  });
  if (it == faults_.end()) return;
  // Copied out first, because the erase invalidates the iterator. The erase must come before the
  // throw, or the fault would strike again.
  int err = it->err;
  faults_.erase(it);
  fail(err, "fake");
}

// Matches the path letter for letter: a trailing slash, a doubled slash or ".." is not resolved
// and finds nothing unless it was added that way.
std::shared_ptr<FakeFileSystem::Inode> FakeFileSystem::at(const std::string& path) const {
  auto it = names_.find(path);
  return it == names_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeFileSystem::Inode> FakeFileSystem::at(const std::string& path,
                                                          os::Links links) const {
  std::shared_ptr<Inode> inode = at(path);
  // Follows one step only. A link to nothing gives null, and a link to another link gives that
  // second link.
  if (inode && inode->kind == os::Kind::kLink && links == os::Links::kFollowed) {
    return at(inode->target);
  }
  return inode;
}

// Looks at the direct parent only and does not follow links: a parent that is a symbolic link
// counts as no directory and gives ENOTDIR.
void FakeFileSystem::require_directory_of(const std::string& path) const {
  std::shared_ptr<Inode> parent = at(parent_of(path));
  if (!parent) fail(ENOENT, "open");
  if (parent->kind != os::Kind::kDirectory) fail(ENOTDIR, "open");
}

void FakeFileSystem::touch(Inode& inode) { inode.modified = clock_++; }

// Compares inodes by address. Of several hard links the first in the map's order is returned, so
// "/d/A" comes before "/d/B".
std::string FakeFileSystem::name_of(const Inode& inode) const {
  for (const auto& [name, entry] : names_) {
    if (entry.get() == &inode) return name;
  }
  return "";
}

std::uint64_t FakeFileSystem::bytes_in_use() const {
  // A set of inodes, so that a file with several names or handles is counted once.
  std::set<const Inode*> live;
  for (const auto& [name, entry] : names_) live.insert(entry.get());
  for (const auto& [value, file] : open_) live.insert(file.inode.get());
  std::uint64_t used = 0;
  for (const Inode* inode : live) {
    // Rounds up to whole blocks: with blocks of 4096, 1 byte takes 4096, 4097 bytes take 8192 and
    // an empty file takes nothing.
    used += (inode->bytes.size() + block_size_ - 1) / block_size_ * block_size_;
  }
  return used;
}

std::vector<std::string> FakeFileSystem::calls() const {
  const Lock lock(mutex_);
  return calls_;
}

std::size_t FakeFileSystem::open_handles() const {
  const Lock lock(mutex_);
  return open_.size();
}

// A handle whose entry has been erased gives EBADF. Some callers drop the result and call this for
// that check alone.
FakeFileSystem::Inode& FakeFileSystem::opened(const os::Handle& file) {
  auto it = open_.find(file.value());
  if (it == open_.end()) fail(EBADF, "fake");
  return *it->second.inode;
}

os::Status FakeFileSystem::status_from(const Inode& inode) const {
  os::Status status;
  status.kind = inode.kind;
  status.names = inode.names;
  status.stamp = {kDevice, inode.number, inode.bytes.size(), inode.modified, 0};
  status.ownership = {inode.owner, inode.group, inode.mode};
  return status;
}

void FakeFileSystem::close(std::intptr_t value) {
  const Lock lock(mutex_);
  call("close");
  // Drops this handle's share of the inode. If the file has no name left and nothing else holds
  // it, its bytes go here.
  open_.erase(value);
}

os::Handle FakeFileSystem::open(const std::string& path, const os::OpenMode& mode) {
  const Lock lock(mutex_);
  call("open " + path);
  fault("open", path);
  // Each entry of open_ counts, directories and standard error included: with a limit of 2 and two
  // handles open, the third open fails.
  if (open_file_limit_ && open_.size() >= *open_file_limit_) fail(EMFILE, "open");
  require_directory_of(path);
  std::shared_ptr<Inode> inode = at(path);
  // Tested before links are looked at, so an open for a new file only is refused even where the
  // name is a link that leads nowhere.
  if (inode && mode.create == os::OpenMode::Create::kOnlyNew) fail(EEXIST, "open");
  if (inode && inode->kind == os::Kind::kLink) {
    if (!mode.follows_links) fail(ELOOP, "open");
    inode = at(inode->target);
    // A link that leads nowhere is refused even when the mode would create a missing file.
    if (!inode) fail(ENOENT, "open");
  }
  if (!inode) {
    if (mode.create == os::OpenMode::Create::kNever) fail(ENOENT, "open");
    inode = std::make_shared<Inode>();
    inode->number = next_inode_++;
    inode->mode = mode.fresh_mode;
    inode->owner = user_;
    // The first group of the list serves as the user's own; fresh_ownership makes the same choice,
    // and the two must stay in step.
    inode->group = groups_.empty() ? 0 : groups_.front();
    inode->names = 1;
    touch(*inode);
    names_[path] = inode;
  } else if (inode->kind == os::Kind::kDirectory && mode.access != os::OpenMode::Access::kRead) {
    fail(EISDIR, "open");
  }
  // The time moves only if there was something to empty, so emptying an empty file leaves its
  // stamp as it was.
  if (mode.emptied && !inode->bytes.empty()) {
    inode->bytes.clear();
    touch(*inode);
  }
  // Numbers are not reused, so a stale handle meets EBADF rather than another file.
  std::intptr_t value = next_handle_++;
  open_[value] = {inode};
  return os::Handle(value, *this);
}

os::Status FakeFileSystem::status(const os::Handle& file) {
  const Lock lock(mutex_);
  return status_from(opened(file));
}

// Reads up to the end of the file and returns what it got: 8 bytes asked at offset 6 of a 10-byte
// file give 4, and an offset at or past the end gives 0.
std::size_t FakeFileSystem::read_at(const os::Handle& file, char* data, std::size_t count,
                                    std::uint64_t offset) {
  const Lock lock(mutex_);
  const std::string& bytes = opened(file).bytes;
  if (offset >= bytes.size()) return 0;
  std::size_t take = std::min<std::size_t>(count, bytes.size() - offset);
  std::memcpy(data, bytes.data() + offset, take);
  return take;
}

std::size_t FakeFileSystem::read_some_at(const os::Handle& file, char* data, std::size_t count,
                                         std::uint64_t offset) {
  const Lock lock(mutex_);
  return read_at(file, data, count, offset);
}

void FakeFileSystem::write_at(const os::Handle& file, const char* data, std::size_t count,
                              std::uint64_t offset) {
  const Lock lock(mutex_);
  Inode& inode = opened(file);
  // Grows the file but never shortens it, and a gap is filled with zeros: 3 bytes written at
  // offset 6 of a 4-byte file make it 9 long, with zeros at 4 and 5.
  if (inode.bytes.size() < offset + count) inode.bytes.resize(offset + count);
  std::memcpy(inode.bytes.data() + offset, data, count);
  touch(inode);
}

// Handles carry no position, so this appends at the file's present end, whichever handle wrote
// last.
void FakeFileSystem::write_all(const os::Handle& file, const char* data, std::size_t count) {
  const Lock lock(mutex_);
  Inode& inode = opened(file);
  inode.bytes.append(data, count);
  touch(inode);
}

void FakeFileSystem::empty(const os::Handle& file) {
  const Lock lock(mutex_);
  Inode& inode = opened(file);
  inode.bytes.clear();
  touch(inode);
}

void FakeFileSystem::set_mode(const os::Handle& file, unsigned mode) {
  const Lock lock(mutex_);
  opened(file).mode = mode;
}

void FakeFileSystem::copy_contents(const os::Handle& from, const os::Handle& to) {
  const Lock lock(mutex_);
  std::string bytes = opened(from).bytes;
  Inode& target = opened(to);
  target.bytes = bytes;
  touch(target);
}

void FakeFileSystem::sync(const os::Handle& file) {
  const Lock lock(mutex_);
  // The log and the fault both go by this one name. For a file with several hard links, a fault
  // must be set on the name that name_of picks, or on an empty path.
  std::string name = name_of(opened(file));
  call("sync " + name);
  fault("sync", name);
}

void FakeFileSystem::sync_file_system(const os::Handle& file) {
  const Lock lock(mutex_);
  opened(file);
  call("sync_file_system");
  fault("sync_file_system", "");
}

os::GroupSync FakeFileSystem::group_sync_for(const os::Handle& first) {
  const Lock lock(mutex_);
  opened(first);
  return group_sync_;
}

// The bytes are in memory already. Nothing is logged either, so calls() shows no trace of it.
void FakeFileSystem::start_writeback(const os::Handle&, std::uint64_t, std::size_t) {}

bool FakeFileSystem::served_by_a_program(const os::Handle&) {
  const Lock lock(mutex_);
  return served_;
}

os::FileTimes FakeFileSystem::times(const os::Handle& file) {
  const Lock lock(mutex_);
  Inode& inode = opened(file);
  return {inode.modified, 0, inode.modified, 0};
}

void FakeFileSystem::set_times(const os::Handle& file, const os::FileTimes& times) {
  const Lock lock(mutex_);
  // Only the seconds of the modification time are kept. clock_ stays where it is, so the next
  // change takes the counter's value, not one above the time set here.
  opened(file).modified = times.modify_seconds;
}

bool FakeFileSystem::try_lock(const os::Handle& file) {
  const Lock lock(mutex_);
  Inode& inode = opened(file);
  // The lock sits on the inode, so a second try is refused through whichever handle it comes, the
  // one that took the lock included.
  if (inode.locked) return false;
  inode.locked = true;
  return true;
}

std::vector<char> FakeFileSystem::attribute_names(const os::Handle& file) {
  const Lock lock(mutex_);
  opened(file);
  return {};
}

os::FileStamp FakeFileSystem::copy_attributes(const os::Handle& from, const os::Ownership& wanted,
                                              const std::vector<char>&, const os::Handle& to) {
  const Lock lock(mutex_);
  opened(from);
  Inode& target = opened(to);
  target.owner = wanted.owner;
  target.group = wanted.group;
  target.mode = wanted.mode;
  // Taken after the ownership is set. The modification time in it has not moved, as a change of
  // owner or mode does not touch the file.
  return status_from(target).stamp;
}

void FakeFileSystem::close_together(std::vector<os::Handle>& files) noexcept {
  std::function<void()> hold_up;
  {
    const Lock lock(mutex_);
    hold_up = close_hold_up_;
  }
  // Run on a copy and outside the lock, so other threads can go on using the fake while this close
  // is held up. The method is noexcept, so a hook that throws ends the program.
  if (hold_up) hold_up();
  const Lock lock(mutex_);
  for (os::Handle& file : files) {
    // Erased directly and in one hold of the lock: another thread sees either all of the handles
    // or none, and no "close" is logged for these entries.
    if (file.is_open()) open_.erase(file.release());
  }
  files.clear();
}

// Counts towards the limit on open files as open does, but logs nothing and takes no fault.
os::Handle FakeFileSystem::open_directory(const std::string& path) {
  const Lock lock(mutex_);
  if (open_file_limit_ && open_.size() >= *open_file_limit_) fail(EMFILE, "open");
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "open");
  if (inode->kind != os::Kind::kDirectory) fail(ENOTDIR, "open");
  std::intptr_t value = next_handle_++;
  open_[value] = {inode};
  return os::Handle(value, *this);
}

std::optional<os::Status> FakeFileSystem::status_of(const std::string& path, os::Links links) {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path, links);
  if (!inode) return std::nullopt;
  return status_from(*inode);
}

std::vector<os::EntryStatus> FakeFileSystem::statuses_in(const std::string& directory,
                                                         const std::vector<std::string_view>& names,
                                                         os::Links links) {
  const Lock lock(mutex_);
  std::vector<os::EntryStatus> found;
  for (std::string_view name : names) {
    call("look_up " + directory + "/" + std::string(name));
    std::shared_ptr<Inode> inode = at(directory + "/" + std::string(name), links);
    // A missing name keeps this default entry instead of being left out, so the results line up
    // with the names by position.
    os::EntryStatus entry;
    if (inode) {
      os::Status status = status_from(*inode);
      std::optional<os::Protection> shown;
      // Unless look-ups show the protection it stays unset here, and the caller has to ask
      // protection_of.
      if (protection_shown_ == ProtectionShown::kInLookUps) shown = inode->protection;
      entry = {status.kind,
               status.ownership.owner,
               status.ownership.group,
               status.stamp.size,
               status.stamp.modified_seconds,
               status.stamp.device,
               status.stamp.inode,
               status.ownership.mode,
               status.names,
               shown};
    }
    found.push_back(entry);
  }
  return found;
}

std::optional<os::Protection> FakeFileSystem::protection_of(const std::string& path) {
  call("protection_of " + path);
  fault("protection_of", path);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "open");
  if (inode->kind == os::Kind::kLink) fail(ELOOP, "open");
  // Comes after the checks above: a missing file or a link still throws where no protection is
  // kept, and no value means only that the flags do not exist.
  if (protection_shown_ == ProtectionShown::kNowhere) return std::nullopt;
  return inode->protection;
}

void FakeFileSystem::rename(const std::string& from, const std::string& to) {
  const Lock lock(mutex_);
  call("rename " + from + " " + to);
  // Taken out of the map before it runs, so an action that itself renames onto the same name does
  // not start itself again. It runs ahead of the look-ups below, so they see whatever it changed.
  if (auto action = before_rename_.extract(to)) action.mapped()();
  // Throws before any name moves. The action set for before the rename is spent by then, while one
  // set for after it waits for the next rename that succeeds.
  fault("rename", to);
  std::shared_ptr<Inode> moving = at(from);
  if (!moving) fail(ENOENT, "rename");
  require_directory_of(to);
  // The file replaced loses this name, but an open handle on it still reads its old bytes.
  if (std::shared_ptr<Inode> replaced = at(to); replaced && replaced != moving) --replaced->names;
  // Erased before the new name is set, so a rename of a name onto itself leaves it in place.
  names_.erase(from);
  names_[to] = moving;
  if (auto action = after_rename_.extract(to)) action.mapped()();
}

void FakeFileSystem::link(const std::string& existing, const std::string& added) {
  const Lock lock(mutex_);
  call("link " + existing + " " + added);
  fault("link", added);
  std::shared_ptr<Inode> inode = at(existing);
  if (!inode) fail(ENOENT, "link");
  if (at(added)) fail(EEXIST, "link");
  require_directory_of(added);
  // Counted only once all checks have passed, so a refused link leaves the count as it was.
  ++inode->names;
  names_[added] = inode;
}

void FakeFileSystem::remove(const std::string& path) {
  const Lock lock(mutex_);
  call("remove " + path);
  fault("remove", path);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "unlink");
  --inode->names;
  names_.erase(path);
}

void FakeFileSystem::remove_directory(const std::string& path) {
  call("remove_directory " + path);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "rmdir");
  if (inode->kind != os::Kind::kDirectory) fail(ENOTDIR, "rmdir");
  if (!directory_names(path).empty()) fail(ENOTEMPTY, "rmdir");
  names_.erase(path);
}

void FakeFileSystem::make_directory(const std::string& path, unsigned mode) {
  const Lock lock(mutex_);
  call("make_directory " + path);
  if (at(path)) fail(EEXIST, "mkdir");
  require_directory_of(path);
  add_directory(path);
  // Replaces the default mode that add_directory has just given.
  names_[path]->mode = mode;
}

std::vector<std::string> FakeFileSystem::directory_names(const std::string& path) {
  const Lock lock(mutex_);
  std::vector<std::string> names;
  for_each_directory_name(path, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

// Walks names_ under the lock, so visit must not remove the name it is given, which would
// invalidate the iterator. A caller that wants to remove as it goes can use directory_names, which
// returns a copy.
void FakeFileSystem::for_each_directory_name(const std::string& path,
                                             const std::function<void(std::string_view)>& visit) {
  const Lock lock(mutex_);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "opendir");
  std::string prefix = path == "/" ? "/" : path + "/";
  for (const auto& [name, entry] : names_) {
    // Takes direct children only. With the prefix "/d/", "/d/A" is visited as "A", "/d/e/B" is
    // passed over for its further slash, and "/d" is too short. Standard error has no leading
    // slash and is never listed.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos) {
      visit(leaf_of(name));
    }
  }
}

std::optional<os::FreeSpace> FakeFileSystem::free_space(const std::string&) {
  const Lock lock(mutex_);
  call("free_space");
  if (!free_bytes_) return std::nullopt;
  // With 10000 bytes set free while 8192 are in use, room is 18192. If files then grow to 12288,
  // 5904 are left; if they shrink to 4096, 14096 are.
  std::uint64_t room = *free_bytes_ + used_when_set_;
  std::uint64_t used = bytes_in_use();
  // Unsigned, so the difference is held at 0 once files have outgrown the room.
  return os::FreeSpace{room > used ? room - used : 0, block_size_};
}

bool FakeFileSystem::may_search(const std::string&) { return true; }

void FakeFileSystem::name_files_from(const std::string&) noexcept {}

std::string FakeFileSystem::working_directory() { return "/"; }

std::string FakeFileSystem::real_path(const std::string& path) { return path; }

std::size_t FakeFileSystem::longest_path() { return 4096; }

// Each call opens a new handle on the same inode, so output through all of them gathers in one
// place. It is not refused at the limit on open files, but the handle counts towards later opens.
os::Handle FakeFileSystem::standard_error() {
  const Lock lock(mutex_);
  std::intptr_t value = next_handle_++;
  open_[value] = {at(kStandardError)};
  return os::Handle(value, *this);
}

std::optional<std::size_t> FakeFileSystem::open_file_limit() {
  const Lock lock(mutex_);
  return open_file_limit_;
}

// Never acts on a lower wish: with a limit of 10 and a highest of 20, asking for 50 gives 20, and
// asking for 15 after that changes nothing.
void FakeFileSystem::raise_open_file_limit(std::size_t wanted) noexcept {
  const Lock lock(mutex_);
  if (!open_file_limit_ || *open_file_limit_ >= wanted) return;
  open_file_limit_ =
      highest_open_file_limit_ ? std::min(wanted, *highest_open_file_limit_) : wanted;
}

void FakeFileSystem::reserve_handles(int) noexcept {}

std::map<os::FileKey, os::Holder> FakeFileSystem::files_held_open(const std::string& directory) {
  std::map<os::FileKey, os::Holder> held;
  std::function<void(const std::string&)> hold_up;
  {
    const Lock lock(mutex_);
    std::shared_ptr<Inode> inode = at(directory);
    // The directory only has to exist: the answer covers all held files, not just those inside it.
    if (!inode || inode->kind != os::Kind::kDirectory) fail(ENOENT, "open");
    held = held_open_;
    for (auto& [key, holder] : held) {
      auto found = held_inodes_.find(key);
      if (found != held_inodes_.end()) holder.names = found->second->names;
    }
    hold_up = hold_up_;
  }
  if (hold_up) hold_up("files_held_open");
  return held;
}

std::map<os::FileKey, os::Holder> FakeFileSystem::files_locked(std::uint64_t device) {
  {
    std::unique_lock<std::mutex> delayed(lock_table_mutex_);
    // Counted before the wait, so that the destructor knows of a look still held up by the delay.
    ++locked_looks_;
    lock_table_released_.wait(delayed, [this] { return !lock_table_delayed_; });
  }
  std::map<os::FileKey, os::Holder> held;
  std::function<void(const std::string&)> hold_up;
  {
    const Lock lock(mutex_);
    if (device == kDevice) held = locked_;
    hold_up = hold_up_;
  }
  {
    // From here on the look touches nothing of the fake, which may go.
    const std::lock_guard<std::mutex> delayed(lock_table_mutex_);
    // Lowered and announced under the mutex, so the destructor cannot return from its wait, and
    // take the condition variable with it, before notify_all is done.
    --locked_looks_;
    locked_looks_done_.notify_all();
  }
  if (hold_up) hold_up("files_locked");
  return held;
}

void FakeFileSystem::set_sees_every_process(bool sees) {
  const Lock lock(mutex_);
  sees_every_process_ = sees;
}

bool FakeFileSystem::sees_every_process() {
  const Lock lock(mutex_);
  return sees_every_process_;
}

os::OpenElsewhere FakeFileSystem::open_elsewhere(const std::string& path) {
  const Lock lock(mutex_);
  call("open_elsewhere " + path);
  // Uses the fault name "open", so a fault set for open may be spent here instead.
  fault("open", path);
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "open");
  if (inode->kind == os::Kind::kLink) fail(ELOOP, "open");
  return held_elsewhere({kDevice, inode->number});
}

os::OpenElsewhere FakeFileSystem::held_elsewhere(const os::Handle& file) {
  const Lock lock(mutex_);
  call("held_elsewhere");
  return held_elsewhere({kDevice, opened(file).number});
}

// Reads only what the scene says others hold; handles open in the fake itself do not count. When
// the system does not tell, that answer comes before any table is consulted.
os::OpenElsewhere FakeFileSystem::held_elsewhere(const os::FileKey& key) const {
  if (!open_elsewhere_told_) return os::OpenElsewhere::kCannotTell;
  bool held = held_open_.contains(key) || locked_.contains(key) || held_unseen_.contains(key);
  return held ? os::OpenElsewhere::kYes : os::OpenElsewhere::kNo;
}

std::string FakeFileSystem::program_of(const std::string& pid) { return "program-" + pid; }

bool FakeFileSystem::member_of(std::uint32_t group) {
  const Lock lock(mutex_);
  return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

bool FakeFileSystem::privileged() {
  const Lock lock(mutex_);
  return privileged_;
}

std::uint32_t FakeFileSystem::user() {
  const Lock lock(mutex_);
  return user_;
}

// The directory only has to exist; its own owner and group have no influence on the result.
os::Ownership FakeFileSystem::fresh_ownership(const std::string& directory) {
  if (!at(directory)) fail(ENOENT, "stat");
  return {user_, groups_.empty() ? 0 : groups_.front(), 0};
}

}  // namespace renumbra::testing
