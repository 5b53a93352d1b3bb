#pragma once

// An in-memory stand-in for the operating system's files, for the rules that must hold however
// the system behaves: a file another program changes at a chosen moment, a failed sync or
// rename, no room, a low limit on open files, files held open or locked by others.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/file_system.h"

namespace renumbra::testing {

class FakeFileSystem final : public os::FileSystem, private os::Closer {
 public:
  FakeFileSystem();
  // Lets a delayed look at the table of locks go on, and waits until it no longer touches the
  // fake: a run refused before its first change leaves that look to a thread nobody waits for.
  ~FakeFileSystem() override;

  // Setting the scene. Paths are absolute, with '/' between names.
  void add_directory(const std::string& path);
  void add_file(const std::string& path, const std::string& bytes, unsigned mode = 0644);
  // A symbolic link to `target`, which need not exist.
  void add_symbolic_link(const std::string& path, const std::string& target);
  void set_protection(const std::string& path, os::Protection protection);
  // Where the protection of files shows: with each look-up, only when asked for, or nowhere
  // (a file system that keeps no such flags).
  enum class ProtectionShown { kInLookUps, kWhenAsked, kNowhere };
  void set_protection_shown(ProtectionShown shown);
  // The file's bytes; none when the name leads to no file.
  std::optional<std::string> bytes_of(const std::string& path) const;
  bool exists(const std::string& path) const;
  std::uint64_t names_of(const std::string& path) const;  // hard links
  unsigned mode_of(const std::string& path) const;
  // Another program writes to the file the name leads to now (its size and time move).
  void append_by_another(const std::string& path, const std::string& bytes);
  // Runs `action` just before the next rename onto `to`, once.
  void before_rename_onto(const std::string& to, std::function<void()> action);
  // Runs `action` just after the next rename onto `to`, once.
  void after_rename_onto(const std::string& to, std::function<void()> action);

  // Faults: the next call of `operation` ("rename", "sync", "sync_file_system", "link", "open",
  // "remove", "protection_of") on `path` (any path when empty) fails with `err`, once.
  void fail_next(const std::string& operation, int err, const std::string& path = "");
  // The room left now; from then on it shrinks as files grow and comes back as files are freed
  // (no name left and no handle open). None: the file system does not tell.
  void set_free_space(std::optional<std::uint64_t> bytes, std::uint64_t block_size = 4096);
  // `highest`: how far the process may raise the limit itself; by default not above `limit`.
  void set_open_file_limit(std::optional<std::size_t> limit,
                           std::optional<std::size_t> highest = std::nullopt);
  void set_group_sync(os::GroupSync way);
  void set_served_by_a_program(bool served);
  void hold_open_by_another(const std::string& path, const std::string& pid);
  void hold_open_for_writing_by_another(const std::string& path, const std::string& pid);
  void lock_by_another(const std::string& path, const std::string& pid);
  // Held open by a process the tables of processes and locks do not show (one in another PID
  // namespace): only the system's refusal of a hold of the file alone tells of it.
  void hold_open_unseen(const std::string& path);
  // Whether the system tells that a file is open elsewhere (false: not the owner, or a file
  // system without such holds).
  void set_open_elsewhere_told(bool told);
  // Whether the fake's tables show every process (by default they do not, as in a container).
  void set_sees_every_process(bool sees);
  // Each look at the files held open or locked runs `hold_up` (a copy of it) with the look's
  // name ("files_held_open", "files_locked") before it answers, as a look held up in the kernel
  // would wait; once `hold_up` returns, the look touches nothing of the fake, which may be gone.
  void hold_up_looks(std::function<void(const std::string& look)> hold_up);
  // Each closing of handles together first runs `hold_up`, as the kernel takes a while to free
  // the files that a close leaves without a name.
  void hold_up_closes(std::function<void()> hold_up);
  // The table of locks is handed out only once release_lock_table is called, as the kernel hands
  // it out only after a while: a run that reads it in the background goes on meanwhile.
  // REQUIRES: released before the table is asked for on the thread that would release it.
  void delay_lock_table();
  void release_lock_table();
  void set_user(std::uint32_t user, std::vector<std::uint32_t> groups, bool privileged);

  // What happened.
  std::size_t open_handles() const;
  // Calls in order, such as "rename /d/A.NEW /d/A.DAT", "sync /d/A.NEW" (a name of the file
  // synced), "look_up /d/A.DAT" (one name of a look-up of many) or "sync_file_system".
  std::vector<std::string> calls() const;
  std::size_t count_calls(const std::string& prefix) const;
  // What was written to standard error.
  std::string written_to_standard_error() const;

  // os::FileSystem
  os::Handle open(const std::string& path, const os::OpenMode& mode) override;
  os::Status status(const os::Handle& file) override;
  std::size_t read_at(const os::Handle& file, char* data, std::size_t count,
                      std::uint64_t offset) override;
  std::size_t read_some_at(const os::Handle& file, char* data, std::size_t count,
                           std::uint64_t offset) override;
  void write_at(const os::Handle& file, const char* data, std::size_t count,
                std::uint64_t offset) override;
  void write_all(const os::Handle& file, const char* data, std::size_t count) override;
  void empty(const os::Handle& file) override;
  void set_mode(const os::Handle& file, unsigned mode) override;
  void copy_contents(const os::Handle& from, const os::Handle& to) override;
  void sync(const os::Handle& file) override;
  void sync_file_system(const os::Handle& file) override;
  os::GroupSync group_sync_for(const os::Handle& first) override;
  void start_writeback(const os::Handle& file, std::uint64_t offset, std::size_t count) override;
  bool served_by_a_program(const os::Handle& file) override;
  os::FileTimes times(const os::Handle& file) override;
  void set_times(const os::Handle& file, const os::FileTimes& times) override;
  bool try_lock(const os::Handle& file) override;
  std::vector<char> attribute_names(const os::Handle& file) override;
  os::FileStamp copy_attributes(const os::Handle& from, const os::Ownership& wanted,
                                const std::vector<char>& names, const os::Handle& to) override;
  void close_together(std::vector<os::Handle>& files) noexcept override;
  os::Handle open_directory(const std::string& path) override;
  std::optional<os::Status> status_of(const std::string& path, os::Links links) override;
  std::vector<os::EntryStatus> statuses_in(const std::string& directory,
                                           const std::vector<std::string_view>& names,
                                           os::Links links) override;
  std::optional<os::Protection> protection_of(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void link(const std::string& existing, const std::string& added) override;
  void remove(const std::string& path) override;
  void remove_directory(const std::string& path) override;
  void make_directory(const std::string& path, unsigned mode) override;
  std::vector<std::string> directory_names(const std::string& path) override;
  void for_each_directory_name(const std::string& path,
                               const std::function<void(std::string_view)>& visit) override;
  std::optional<os::FreeSpace> free_space(const std::string& directory) override;
  bool may_search(const std::string& directory) override;
  void name_files_from(const std::string& directory) noexcept override;
  std::string working_directory() override;
  std::string real_path(const std::string& path) override;
  std::size_t longest_path() override;
  os::Handle standard_error() override;
  std::optional<std::size_t> open_file_limit() override;
  void raise_open_file_limit(std::size_t wanted) noexcept override;
  void reserve_handles(int highest) noexcept override;
  std::map<os::FileKey, os::Holder> files_held_open(const std::string& directory) override;
  std::map<os::FileKey, os::Holder> files_locked(std::uint64_t device) override;
  os::OpenElsewhere open_elsewhere(const std::string& path) override;
  os::OpenElsewhere held_elsewhere(const os::Handle& file) override;
  bool lists_holders() override { return true; }
  bool sees_every_process() override;
  std::string program_of(const std::string& pid) override;
  bool member_of(std::uint32_t group) override;
  bool privileged() override;
  std::uint32_t user() override;
  os::Ownership fresh_ownership(const std::string& directory) override;

 private:
  struct Inode {
    std::uint64_t number = 0;
    os::Kind kind = os::Kind::kFile;
    std::string bytes;
    unsigned mode = 0644;
    std::uint32_t owner = 1000;
    std::uint32_t group = 1000;
    std::int64_t modified = 0;  // a counter that moves at every change
    std::uint64_t names = 0;
    bool locked = false;
    os::Protection protection = os::Protection::kNone;
    std::string target;  // of a symbolic link
  };
  struct Opened {
    std::shared_ptr<Inode> inode;
  };

  void close(std::intptr_t value) override;
  void call(const std::string& text);
  // Throws the fault set for `operation` on `path`, if any.
  void fault(const std::string& operation, const std::string& path);
  Inode& opened(const os::Handle& file);
  std::shared_ptr<Inode> at(const std::string& path) const;
  // What the name leads to, through a symbolic link where `links` says so.
  std::shared_ptr<Inode> at(const std::string& path, os::Links links) const;
  void require_directory_of(const std::string& path) const;
  os::Status status_from(const Inode& inode) const;
  void touch(Inode& inode);
  // A name of the file; empty when it has none left.
  std::string name_of(const Inode& inode) const;
  // The blocks held by files that have a name or an open handle.
  std::uint64_t bytes_in_use() const;

  // The system serves the run's threads at once: each call holds this, hooks run inside it.
  using Lock = std::lock_guard<std::recursive_mutex>;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Inode>> names_;  // path to inode, directories included
  std::map<std::intptr_t, Opened> open_;
  std::intptr_t next_handle_ = 3;
  std::uint64_t next_inode_ = 100;
  std::int64_t clock_ = 1;
  struct Fault {
    std::string operation;
    int err;
    std::string path;
  };
  std::vector<Fault> faults_;
  std::map<std::string, std::function<void()>> before_rename_;
  std::map<std::string, std::function<void()>> after_rename_;
  std::optional<std::uint64_t> free_bytes_;
  std::uint64_t block_size_ = 4096;
  std::uint64_t used_when_set_ = 0;
  std::optional<std::size_t> open_file_limit_;
  std::optional<std::size_t> highest_open_file_limit_;
  os::GroupSync group_sync_ = os::GroupSync::kWholeFileSystem;
  bool served_ = false;
  ProtectionShown protection_shown_ = ProtectionShown::kInLookUps;
  std::map<os::FileKey, os::Holder> held_open_;
  std::map<os::FileKey, std::shared_ptr<Inode>> held_inodes_;  // kept as another's open keeps it
  os::OpenElsewhere held_elsewhere(const os::FileKey& key) const;
  std::map<os::FileKey, os::Holder> locked_;
  std::set<os::FileKey> held_unseen_;
  bool open_elsewhere_told_ = true;
  bool sees_every_process_ = false;
  std::function<void(const std::string&)> hold_up_;
  std::function<void()> close_hold_up_;
  std::mutex lock_table_mutex_;  // apart from mutex_: the delayed table waits without holding it
  std::condition_variable lock_table_released_;
  bool lock_table_delayed_ = false;
  int locked_looks_ = 0;  // looks at the table of locks that may still touch the fake
  std::condition_variable locked_looks_done_;
  std::uint32_t user_ = 1000;
  std::vector<std::uint32_t> groups_{1000};
  bool privileged_ = false;
  std::vector<std::string> calls_;
};

// A fake that is never destroyed, for a scene whose run starts looks on threads of their own (the
// files other programs hold open or locked): a run that ends before it waits for such a look
// leaves it to a thread that may begin only after the scene is gone, and that thread then still
// finds its file system, as the run's looks find the system's, which is never destroyed either.
FakeFileSystem& lasting_fake_file_system();

}  // namespace renumbra::testing
