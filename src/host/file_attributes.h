#pragma once

// What a replacement takes over from the file it replaces.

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

// The same, where the owner, group and permission bits of `from` are known already. Gives the
// stamp of `to` as it is then (its bytes already written), so that no one asks for it again.
posix::FileStamp copy_attributes(int from, const posix::Ownership& wanted, int to);

}  // namespace renumbra
