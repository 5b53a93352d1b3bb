#pragma once

// What a replacement takes over from the file it replaces.

namespace renumbra {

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
