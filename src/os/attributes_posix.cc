
/*
 * Copies extended attributes, owner, group and mode from one open file to another. attribute_names
 * lists the names, copy_extended_attributes sets the values that differ, and copy_attributes then
 * puts ownership and mode right. Names and values are measured by a first call and fetched by a
 * second; when they outgrew the buffer in between (ERANGE), both calls are made again.
 */
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "os/posix_io.h"

namespace renumbra::posix {

namespace {

// A file system that keeps no extended attributes at all answers so.
bool keeps_no_attributes(int err) { return err == ENOTSUP || err == ENOSYS; }

// The attribute's value; none when the file has no such attribute.
std::optional<std::vector<char>> attribute_value(int fd, const char* name) {
  for (;;) {
    ssize_t length = ::fgetxattr(fd, name, nullptr, 0);
    if (length < 0 && (errno == ENODATA || keeps_no_attributes(errno))) return std::nullopt;
    if (length < 0) throw SystemError{errno, "fgetxattr"};
    std::vector<char> value(static_cast<std::size_t>(length));
    ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno == ENODATA) return std::nullopt;
    if (errno != ERANGE) throw SystemError{errno, "fgetxattr"};
  }
}

void copy_extended_attributes(int from, const std::vector<char>& names, int to) {
  for (std::size_t i = 0; i < names.size();) {
    const char* name = names.data() + i;
    // The names stand one after the other, each with its terminating zero: for user.a and user.b,
    // 14 bytes, i goes from 0 to 7 to 14 and the loop ends.
    i += std::char_traits<char>::length(name) + 1;
    std::optional<std::vector<char>> value = attribute_value(from, name);
    // An attribute gone from the source is passed over, and one that already has the same value is
    // not set again. Those that only the target has stay.
    if (!value || attribute_value(to, name) == value) continue;
    if (::fsetxattr(to, name, value->data(), value->size(), 0) != 0) {
      throw SystemError{errno, "fsetxattr"};
    }
  }
}

}  // namespace

std::vector<char> attribute_names(int fd) {
  for (;;) {
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && keeps_no_attributes(errno)) return {};
    if (size < 0) throw SystemError{errno, "flistxattr"};
    std::vector<char> names(static_cast<std::size_t>(size));
    // A call with a buffer size of 0 would only ask for the size again, so an empty list is
    // returned here.
    if (size == 0) return names;
    ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) throw SystemError{errno, "flistxattr"};  // grew meanwhile: again
  }
}

FileStamp copy_attributes(int from, const Ownership& wanted,
                          const std::vector<char>& attribute_names, int to) {
  copy_extended_attributes(from, attribute_names, to);
  struct stat has = file_status(to);
  if (wanted.owner != has.st_uid || wanted.group != has.st_gid) {
    // An id of -1 tells fchown to leave it as it is, so only the one that differs is changed.
    uid_t owner = wanted.owner != has.st_uid ? wanted.owner : static_cast<uid_t>(-1);
    gid_t group = wanted.group != has.st_gid ? wanted.group : static_cast<gid_t>(-1);
    if (::fchown(to, owner, group) != 0) throw SystemError{errno, "fchown"};
    has = file_status(to);  // a change of owner may clear the set-id bits
  }
  // Comes after fchown, which may have taken bits away: a wanted 04755 left at 0755 differs here
  // and is set again. The mask drops the file type bits.
  if (wanted.mode != (has.st_mode & 07777) && ::fchmod(to, wanted.mode) != 0) {
    throw SystemError{errno, "fchmod"};
  }
  // A change of mode moves neither the size nor the modification time.
  return stamp_of(has);
}

void copy_attributes(int from, int to) {
  copy_attributes(from, ownership_of(file_status(from)), attribute_names(from), to);
}

}  // namespace renumbra::posix
