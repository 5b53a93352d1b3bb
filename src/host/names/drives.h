#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/names/directory_index.h"
#include "os/file_system.h"

namespace renumbra {

// A directory reached on a drive: the host spellings of its directories below the drive's root,
// and its host path.
struct Place {
  std::vector<std::string> directories;
  std::string host;
};

// A name resolved on the drive table: the directory it lies in and its last part. A name in a
// drive's current directory shares that directory's place, so resolving it copies no path.
struct Location {
  char drive = 'C';
  std::shared_ptr<const Place> place;
  std::string leaf;  // host spelling when it exists; empty for a directory
  bool exists = false;
};

// The host's drives: each letter mapped to a host directory, the current drive and each drive's
// current directory, shared by the program and the built-in command interpreter. The drives lie
// on one file system, which the table keeps and looks names up in.
class DriveTable {
 public:
  // Maps the drives that the DOSBox configuration RENUMBRA_DOSBOX_CONF mounts, then the letters
  // from RENUMBRA_DRIVE_A to RENUMBRA_DRIVE_Z over them, and any other letter as the host's
  // own drive of that letter (os::own_drives); makes current the drive that holds
  // `working_directory`. Mounts left out are told to `note`. Raises SetupError for a configuration
  // that cannot be read, for a mapping that is not an absolute path of an existing directory, or
  // when no drive holds the working directory.
  static DriveTable from_settings(os::FileSystem& file_system,
                                  const std::function<const char*(const char*)>& setting,
                                  const std::string& working_directory,
                                  const std::function<void(const std::string&)>& note);

  char current_drive() const { return current_; }
  bool is_mapped(char letter) const;
  // REQUIRES: is_mapped(letter).
  void select_drive(char letter);

  // The current drive and directory, for example C:\BBS; a root is C:\ alone.
  std::string current_directory_text() const;
  std::string current_directory_text(char letter) const;

  // Resolves a name for opening, creating or deleting. Directories on the way must exist (76).
  Location locate(ErrorAddress at, const Bytes& name, Missing missing = Missing::kLookAgain);
  // The directory a name would lie in, found as by locate, with the name as given for its last
  // part: the name itself is not looked up, so `exists` is false.
  Location locate_directory(ErrorAddress at, const Bytes& name);
  // True when the name leads to an entry; an empty name leads nowhere.
  bool exists(ErrorAddress at, const Bytes& name);
  // Sets the current directory of the drive the path names (else of the current drive).
  void change_directory(ErrorAddress at, const Bytes& path);

  // The host directory the name lies in; it lives as long as `where`.
  static const std::string& host_directory(const Location& where);
  static std::string host_path(const Location& where);
  // The name as the operator would write it, for explanations: C:\BBS\DATA\USERS.DAT.
  static std::string shown_path(const Location& where);

  // The names the drives hold, for look-ups. A change of a name on disk is reported with
  // note_added or note_removed, which keep the index true.
  const DirectoryIndex& index() const { return index_; }
  // The name `where` leads to was made, or is gone.
  void note_added(const Location& where);
  void note_removed(const Location& where);

  // Files kept in memory instead of on the disk (the command outputs of a dry run), each where
  // it would lie, without regard to letter case. Kept there, a name hides a file of that name on
  // the disk from whoever asks here first.
  void keep_in_memory(const Location& where, Bytes contents);
  // What is kept for `where`; none when nothing is.
  const Bytes* kept_in_memory(const Location& where) const;
  // Forgets what is kept for `where`: false when nothing was.
  bool forget_kept(const Location& where);

  // The file system the drives lie on.
  os::FileSystem& file_system() const { return file_system_; }

 private:
  explicit DriveTable(os::FileSystem& file_system)
      : file_system_(file_system), index_(file_system) {}

  struct Drive {
    std::string root;
    std::shared_ptr<const Place> current;  // where most names lie
  };
  // A drive mapped to `root`, current at its root.
  static Drive at_root(std::string root);
  // Makes `directories` the drive's current directory.
  static void make_current(Drive& drive, std::vector<std::string> directories);
  // The place of `directories` on the drive: its current directory's own when it is that one.
  std::shared_ptr<const Place> place_of(char drive, std::vector<std::string> directories) const;
  // The host directory of `directories` below a drive's root.
  static std::string below_root(const std::string& root,
                                const std::vector<std::string>& directories);
  struct Parsed {
    char drive;
    std::vector<std::string> parts;  // from the drive's root, before "." and ".." are applied
    std::size_t resolved;            // leading parts already resolved: the current directory
    bool names_directory;            // ends in a separator, or names no part at all
  };

  Parsed parse(ErrorAddress at, const Bytes& name) const;
  // True for a plain name of the current directory (no drive, no directory, not . or ..), the
  // name nearly every look-up of a run is given: it needs no parse and no walk.
  static bool is_name_here(const Bytes& name);
  Location locate_here(ErrorAddress at, const Bytes& name, Missing missing);
  // `leaf` in the current directory of the current drive, not looked up.
  Location in_current_directory(Bytes leaf) const;
  // Applies the parts as directories; a missing one raises 76.
  std::vector<std::string> walk(ErrorAddress at, Parsed parsed, std::size_t count,
                                const std::string& shown);
  std::string host_directory(char drive, const std::vector<std::string>& directories) const;

  os::FileSystem& file_system_;
  std::array<std::optional<Drive>, 26> drives_;
  char current_ = 'Z';
  DirectoryIndex index_;
  std::map<std::string, Bytes> kept_;  // by the host directory and the name in upper case
};

// What the installation's system sees of a name: the bytes up to the first NUL, at most 255 of
// them.
Bytes host_visible(const Bytes& name);

}  // namespace renumbra
