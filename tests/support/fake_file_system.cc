#include "support/fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace renumbra::testing {

namespace {

constexpr std::uint64_t kDevice = 7;
// Standard error, kept among the names where no path of a test reaches it.
const std::string kStandardError = "<standard error>";

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

[[noreturn]] void fail(int err, const char* call) { throw SystemError{err, call}; }

}  // namespace

FakeFileSystem::FakeFileSystem() {
  add_directory("/");
  add_file(kStandardError, "");
}

std::string FakeFileSystem::written_to_standard_error() const { return *bytes_of(kStandardError); }

void FakeFileSystem::add_directory(const std::string& path) {
  auto inode = std::make_shared<Inode>();
  inode->number = next_inode_++;
  inode->kind = os::Kind::kDirectory;
  inode->mode = 0755;
  inode->names = 1;
  names_[path] = inode;
}

void FakeFileSystem::add_file(const std::string& path, const std::string& bytes, unsigned mode) {
  auto inode = std::make_shared<Inode>();
  inode->number = next_inode_++;
  inode->bytes = bytes;
  inode->mode = mode;
  inode->names = 1;
  inode->modified = clock_++;
  names_[path] = inode;
}

std::optional<std::string> FakeFileSystem::bytes_of(const std::string& path) const {
  std::shared_ptr<Inode> inode = at(path);
  if (!inode || inode->kind != os::Kind::kFile) return std::nullopt;
  return inode->bytes;
}

bool FakeFileSystem::exists(const std::string& path) const { return at(path) != nullptr; }

std::uint64_t FakeFileSystem::names_of(const std::string& path) const {
  std::shared_ptr<Inode> inode = at(path);
  return inode ? inode->names : 0;
}

unsigned FakeFileSystem::mode_of(const std::string& path) const {
  std::shared_ptr<Inode> inode = at(path);
  return inode ? inode->mode : 0;
}

void FakeFileSystem::append_by_another(const std::string& path, const std::string& bytes) {
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) return;
  inode->bytes += bytes;
  touch(*inode);
}

void FakeFileSystem::before_rename_onto(const std::string& to, std::function<void()> action) {
  before_rename_[to] = std::move(action);
}

void FakeFileSystem::after_rename_onto(const std::string& to, std::function<void()> action) {
  after_rename_[to] = std::move(action);
}

void FakeFileSystem::fail_next(const std::string& operation, int err, const std::string& path) {
  faults_.push_back({operation, err, path});
}

void FakeFileSystem::set_free_space(std::optional<std::uint64_t> bytes, std::uint64_t block_size) {
  free_bytes_ = bytes;
  block_size_ = block_size;
}

void FakeFileSystem::set_open_file_limit(std::optional<std::size_t> limit) {
  open_file_limit_ = limit;
}

void FakeFileSystem::set_group_sync(os::GroupSync way) { group_sync_ = way; }

void FakeFileSystem::set_served_by_a_program(bool served) { served_ = served; }

void FakeFileSystem::hold_open_by_another(const std::string& path, const std::string& pid) {
  held_open_[{kDevice, at(path)->number}] = {pid, "open"};
}

void FakeFileSystem::lock_by_another(const std::string& path, const std::string& pid) {
  locked_[{kDevice, at(path)->number}] = {pid, "FLOCK lock"};
}

void FakeFileSystem::set_user(std::uint32_t user, std::vector<std::uint32_t> groups,
                              bool privileged) {
  user_ = user;
  groups_ = std::move(groups);
  privileged_ = privileged;
}

std::size_t FakeFileSystem::count_calls(const std::string& prefix) const {
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

void FakeFileSystem::call(const std::string& text) { calls_.push_back(text); }

void FakeFileSystem::fault(const std::string& operation, const std::string& path) {
  auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.operation == operation && (f.path.empty() || f.path == path);
  });
  if (it == faults_.end()) return;
  int err = it->err;
  faults_.erase(it);
  throw SystemError{err, "fake"};
}

std::shared_ptr<FakeFileSystem::Inode> FakeFileSystem::at(const std::string& path) const {
  auto it = names_.find(path);
  return it == names_.end() ? nullptr : it->second;
}

void FakeFileSystem::require_directory_of(const std::string& path) const {
  std::shared_ptr<Inode> parent = at(parent_of(path));
  if (!parent) fail(ENOENT, "open");
  if (parent->kind != os::Kind::kDirectory) fail(ENOTDIR, "open");
}

void FakeFileSystem::touch(Inode& inode) { inode.modified = clock_++; }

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
  call("close");
  open_.erase(value);
}

os::Handle FakeFileSystem::open(const std::string& path, const os::OpenMode& mode) {
  call("open " + path);
  fault("open", path);
  if (open_file_limit_ && open_.size() >= *open_file_limit_) fail(EMFILE, "open");
  require_directory_of(path);
  std::shared_ptr<Inode> inode = at(path);
  if (inode && mode.create == os::OpenMode::Create::kOnlyNew) fail(EEXIST, "open");
  if (!inode) {
    if (mode.create == os::OpenMode::Create::kNever) fail(ENOENT, "open");
    inode = std::make_shared<Inode>();
    inode->number = next_inode_++;
    inode->mode = mode.fresh_mode;
    inode->owner = user_;
    inode->group = groups_.empty() ? 0 : groups_.front();
    inode->names = 1;
    touch(*inode);
    names_[path] = inode;
  } else if (inode->kind == os::Kind::kDirectory && mode.access != os::OpenMode::Access::kRead) {
    fail(EISDIR, "open");
  }
  if (mode.emptied && !inode->bytes.empty()) {
    inode->bytes.clear();
    touch(*inode);
  }
  std::intptr_t value = next_handle_++;
  open_[value] = {inode};
  return os::Handle(value, *this);
}

os::Status FakeFileSystem::status(const os::Handle& file) { return status_from(opened(file)); }

std::size_t FakeFileSystem::read_at(const os::Handle& file, char* data, std::size_t count,
                                    std::uint64_t offset) {
  const std::string& bytes = opened(file).bytes;
  if (offset >= bytes.size()) return 0;
  std::size_t take = std::min<std::size_t>(count, bytes.size() - offset);
  std::memcpy(data, bytes.data() + offset, take);
  return take;
}

std::size_t FakeFileSystem::read_some_at(const os::Handle& file, char* data, std::size_t count,
                                         std::uint64_t offset) {
  return read_at(file, data, count, offset);
}

void FakeFileSystem::write_at(const os::Handle& file, const char* data, std::size_t count,
                              std::uint64_t offset) {
  Inode& inode = opened(file);
  if (inode.bytes.size() < offset + count) inode.bytes.resize(offset + count);
  std::memcpy(inode.bytes.data() + offset, data, count);
  touch(inode);
}

void FakeFileSystem::write_all(const os::Handle& file, const char* data, std::size_t count) {
  Inode& inode = opened(file);
  inode.bytes.append(data, count);
  touch(inode);
}

void FakeFileSystem::empty(const os::Handle& file) {
  Inode& inode = opened(file);
  inode.bytes.clear();
  touch(inode);
}

void FakeFileSystem::set_mode(const os::Handle& file, unsigned mode) { opened(file).mode = mode; }

void FakeFileSystem::copy_contents(const os::Handle& from, const os::Handle& to) {
  std::string bytes = opened(from).bytes;
  Inode& target = opened(to);
  target.bytes = bytes;
  touch(target);
}

void FakeFileSystem::sync(const os::Handle& file) {
  opened(file);
  call("sync");
  fault("sync", "");
}

void FakeFileSystem::sync_file_system(const os::Handle& file) {
  opened(file);
  call("sync_file_system");
  fault("sync_file_system", "");
}

os::GroupSync FakeFileSystem::group_sync_for(const os::Handle& first) {
  opened(first);
  return group_sync_;
}

void FakeFileSystem::start_writeback(const os::Handle&, std::uint64_t, std::size_t) {}

bool FakeFileSystem::served_by_a_program(const os::Handle&) { return served_; }

os::FileTimes FakeFileSystem::times(const os::Handle& file) {
  Inode& inode = opened(file);
  return {inode.modified, 0, inode.modified, 0};
}

void FakeFileSystem::set_times(const os::Handle& file, const os::FileTimes& times) {
  opened(file).modified = times.modify_seconds;
}

bool FakeFileSystem::try_lock(const os::Handle& file) {
  Inode& inode = opened(file);
  if (inode.locked) return false;
  inode.locked = true;
  return true;
}

std::vector<char> FakeFileSystem::attribute_names(const os::Handle& file) {
  opened(file);
  return {};
}

os::FileStamp FakeFileSystem::copy_attributes(const os::Handle& from, const os::Ownership& wanted,
                                              const std::vector<char>&, const os::Handle& to) {
  opened(from);
  Inode& target = opened(to);
  target.owner = wanted.owner;
  target.group = wanted.group;
  target.mode = wanted.mode;
  return status_from(target).stamp;
}

void FakeFileSystem::close_together(std::vector<os::Handle>& files) noexcept {
  for (os::Handle& file : files) {
    if (file.is_open()) open_.erase(file.release());
  }
  files.clear();
}

os::Handle FakeFileSystem::open_directory(const std::string& path) {
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "open");
  if (inode->kind != os::Kind::kDirectory) fail(ENOTDIR, "open");
  std::intptr_t value = next_handle_++;
  open_[value] = {inode};
  return os::Handle(value, *this);
}

std::optional<os::Status> FakeFileSystem::status_of(const std::string& path, os::Links) {
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) return std::nullopt;
  return status_from(*inode);
}

std::vector<os::EntryStatus> FakeFileSystem::statuses_in(const std::string& directory,
                                                         const std::vector<std::string_view>& names,
                                                         os::Links links) {
  std::vector<os::EntryStatus> found;
  for (std::string_view name : names) {
    std::optional<os::Status> status = status_of(directory + "/" + std::string(name), links);
    os::EntryStatus entry;
    if (status) {
      entry = {status->kind,       status->ownership.owner,        status->ownership.group,
               status->stamp.size, status->stamp.modified_seconds, status->stamp.device,
               status->stamp.inode};
    }
    found.push_back(entry);
  }
  return found;
}

void FakeFileSystem::rename(const std::string& from, const std::string& to) {
  call("rename " + from + " " + to);
  if (auto action = before_rename_.extract(to)) action.mapped()();
  fault("rename", to);
  std::shared_ptr<Inode> moving = at(from);
  if (!moving) fail(ENOENT, "rename");
  require_directory_of(to);
  if (std::shared_ptr<Inode> replaced = at(to); replaced && replaced != moving) --replaced->names;
  names_.erase(from);
  names_[to] = moving;
  if (auto action = after_rename_.extract(to)) action.mapped()();
}

void FakeFileSystem::link(const std::string& existing, const std::string& added) {
  call("link " + existing + " " + added);
  fault("link", added);
  std::shared_ptr<Inode> inode = at(existing);
  if (!inode) fail(ENOENT, "link");
  if (at(added)) fail(EEXIST, "link");
  require_directory_of(added);
  ++inode->names;
  names_[added] = inode;
}

void FakeFileSystem::remove(const std::string& path) {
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
  call("make_directory " + path);
  if (at(path)) fail(EEXIST, "mkdir");
  require_directory_of(path);
  add_directory(path);
  names_[path]->mode = mode;
}

std::vector<std::string> FakeFileSystem::directory_names(const std::string& path) {
  std::vector<std::string> names;
  for_each_directory_name(path, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

void FakeFileSystem::for_each_directory_name(const std::string& path,
                                             const std::function<void(std::string_view)>& visit) {
  std::shared_ptr<Inode> inode = at(path);
  if (!inode) fail(ENOENT, "opendir");
  std::string prefix = path == "/" ? "/" : path + "/";
  for (const auto& [name, entry] : names_) {
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos) {
      visit(leaf_of(name));
    }
  }
}

std::optional<os::FreeSpace> FakeFileSystem::free_space(const std::string&) {
  call("free_space");
  if (!free_bytes_) return std::nullopt;
  return os::FreeSpace{*free_bytes_, block_size_};
}

bool FakeFileSystem::may_search(const std::string&) { return true; }

void FakeFileSystem::name_files_from(const std::string&) noexcept {}

std::string FakeFileSystem::working_directory() { return "/"; }

std::string FakeFileSystem::real_path(const std::string& path) { return path; }

std::size_t FakeFileSystem::longest_path() { return 4096; }

os::Handle FakeFileSystem::standard_error() {
  std::intptr_t value = next_handle_++;
  open_[value] = {at(kStandardError)};
  return os::Handle(value, *this);
}

std::optional<std::size_t> FakeFileSystem::open_file_limit() { return open_file_limit_; }

void FakeFileSystem::reserve_handles(int) noexcept {}

std::map<os::FileKey, os::Holder> FakeFileSystem::files_held_open(std::uint64_t device) {
  return device == kDevice ? held_open_ : std::map<os::FileKey, os::Holder>{};
}

std::map<os::FileKey, os::Holder> FakeFileSystem::files_locked(std::uint64_t device) {
  return device == kDevice ? locked_ : std::map<os::FileKey, os::Holder>{};
}

std::string FakeFileSystem::program_of(const std::string& pid) { return "program-" + pid; }

bool FakeFileSystem::member_of(std::uint32_t group) {
  return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

bool FakeFileSystem::privileged() { return privileged_; }

std::uint32_t FakeFileSystem::user() { return user_; }

}  // namespace renumbra::testing
