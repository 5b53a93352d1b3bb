// What a replacement takes over from the file it replaces.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/files.h"
#include "host/open_file.h"
#include "host/posix/errno_map.h"

namespace renumbra {

// Works through the two open descriptors, so no path is looked up again. Both numbers must be open
// in binary mode, and the mode bits go last.
void FileTable::take_attributes(ErrorAddress at, FileNumber to, FileNumber from) {
  OpenFile& target = file(at, to, FileMode::kBinary);
  OpenFile& source = file(at, from, FileMode::kBinary);
  int in = source.fd.get();
  int out = target.fd.get();
  try {
    // The first call only asks for the length of the name list; zero or an error leaves nothing to
    // copy and the loop is skipped.
    ssize_t size = ::flistxattr(in, nullptr, 0);
    std::vector<char> names(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size > 0) size = ::flistxattr(in, names.data(), names.size());
    for (ssize_t i = 0; size > 0 && i < size;) {
      const char* name = names.data() + i;
      // The names lie end to end, each closed by a zero byte: for user.a and user.b, size is 14
      // and i goes 0, 7, 14.
      i += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
      ssize_t length = ::fgetxattr(in, name, nullptr, 0);
      if (length < 0) continue;
      std::vector<char> value(static_cast<std::size_t>(length));
      length = ::fgetxattr(in, name, value.data(), value.size());
      if (length < 0) continue;
      if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(length), 0) != 0 &&
          errno != ENOTSUP && errno != EPERM) {
        throw SystemError{errno, "fsetxattr"};
      }
    }
    struct stat st = posix::file_status(in);
    // The owner can be given only by a privileged process; the group where the process may.
    if (::fchown(out, st.st_uid, st.st_gid) != 0) {
      if (errno != EPERM) throw SystemError{errno, "fchown"};
      // An owner of -1 leaves the owner unchanged, so only the group is asked for.
      if (::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
        throw SystemError{errno, "fchown"};
      }
    }
    // Must follow fchown, which can clear the set-user-ID and set-group-ID bits that the mask
    // 07777 includes.
    if (::fchmod(out, st.st_mode & 07777) != 0) throw SystemError{errno, "fchmod"};
  } catch (const SystemError& error) {
    raise_system_failure(at, error, target.shown);
  }
}

}  // namespace renumbra
