#pragma once

namespace renumbra {

// How a group of written companions is made durable before the first of them is renamed.
enum class GroupSync {
  kEachFile,         // each companion synced on its own
  kWholeFileSystem,  // one sync of the file system that holds them all
};

// kWholeFileSystem where one sync of the whole file system is known to write every companion
// to the disk and to report a failure to write any of them that happened after `first` was
// opened: the kernel's own local file systems (ext2 to ext4, XFS, Btrfs, tmpfs) on a kernel
// that reports such failures to it (5.8 and later). Elsewhere (FAT and exFAT through FUSE,
// network file systems) it may leave the file server's copy unwritten, so each file is synced.
// A file system that cannot be asked its kind counts as one of the others.
GroupSync group_sync_for(int first);

}  // namespace renumbra
