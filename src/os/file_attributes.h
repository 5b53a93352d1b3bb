#pragma once

// What a replacement takes over from the file it replaces.

#include <vector>

namespace renumbra {

namespace posix {
struct Ownership;
struct FileStamp;
}  // namespace posix

// Gives the file open as `to` the extended attributes, owner, group and permission bits of the
// file open as `from`, each only where it differs, so that a file system that cannot store one
// (FAT, exFAT) is no obstacle while nothing would change. A failure to read or to give one
// throws SystemError: nothing is dropped without a word.
void copy_attributes(int from, int to);

// The same, where the owner, group and permission bits of `from` and the names of its extended
// attributes are known already. Gives the stamp of `to` as it is then (its bytes already
// written), so that no one asks for it again.
posix::FileStamp copy_attributes(int from, const posix::Ownership& wanted,
                                 const std::vector<char>& attribute_names, int to);

// The names of the file's extended attributes, each ended by a NUL. Throws SystemError.
std::vector<char> attribute_names(int fd);

// Whether a file has extended attributes, among them perhaps an access control list.
enum class Attributes { kNone, kSome };

// The permission bits to create a replacement with, for a file of permission bits `mode`: read
// and write for its creator, and for everyone else only the read and execute bits that every
// user but the file's owner has to the file anyway (those its owner, group and others share), so
// that its bytes are never shown to anyone the file keeps them from, whoever the replacement's
// group turns out to be. A file with extended attributes may hold an access list that keeps
// some users out whatever its bits say: its replacement starts private (0600).
unsigned replacement_creation_mode(unsigned mode, Attributes attributes);

}  // namespace renumbra
