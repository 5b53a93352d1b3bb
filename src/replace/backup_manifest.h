#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "replace/renumbering.h"

namespace renumbra {

// The manifest of a backup folder is a record written line by line as the run goes. Each line
// ends with a check that covers it and every line before it, so that a manifest cut short,
// torn or edited by hand is told from a whole one: only the lines up to the first that fails
// its check hold.
//
//   renumbra backup of the data directory C:\BBS\DATA #<check>
//   made 2026-12-22 14:45:32 by renumbra #<check>
//   renumbering 300 to 400 #<check>
//   kept USERS.DAT size 543 mode 0644 modified 1766412332.250000000 sha256 <original> made
//     <what the run made of it> #<check>      (one line; a later one for a name replaces it)
//   dropped USERS.DAT #<check>                (its original was not replaced after all)
//   closed 1 original #<check>                (the run completed; no later run takes it up)
//
// The digests are SHA-256, as sha256sum prints them.
class ManifestChain {
 public:
  ManifestChain() = default;
  // Goes on after the line whose check is `last`.
  explicit ManifestChain(std::string last) : last_(std::move(last)) {}
  // `text` as a line of the manifest, with its check and its line end. REQUIRES: `text` holds
  // no line end.
  std::string line(std::string_view text);

 private:
  std::string last_;
};

// One original the folder keeps, as the data directory spelled its name.
struct KeptRecord {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // permission bits, with set-id and sticky
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;
  std::string digest;  // of the original
  std::string made;    // of what the run made of it
  bool operator==(const KeptRecord&) const = default;
};

// What the lines of a manifest that hold tell.
struct BackupRecord {
  std::string data_directory;  // as the installation names it
  std::optional<Renumbering> numbers;
  std::map<std::string, KeptRecord> kept;  // by name
  bool closed = false;
  bool torn = false;        // something follows the lines that hold
  std::size_t holding = 0;  // the bytes of the lines that hold
  std::string last_check;   // of the last line that holds
};

// The header of a new manifest.
std::string manifest_header(ManifestChain& chain, std::string_view data_directory,
                            std::string_view made, Renumbering numbers);
std::string kept_line(const KeptRecord& kept);
std::string dropped_line(std::string_view name);
// The closing line of a folder that keeps `count` originals.
std::string closed_line(std::size_t count);

// Reads a manifest's text.
BackupRecord read_manifest(std::string_view text);

// A name as a manifest line may hold it: control bytes become '?'.
std::string manifest_text(std::string_view name);

}  // namespace renumbra
