#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "replace/renumbering.h"

namespace renumbra {

// The manifest of a backup folder is a record written line by line as the run goes. Each line
// ends with a check that covers it and every line before it, so that a manifest cut short by a
// power cut, torn, or edited by hand is told from a whole one: only the lines up to the first
// that fails its check hold.
//
//   renumbra backup of the data directory C:\BBS\DATA #<check>
//   made 2026-12-22 14:45:32 by renumbra #<check>
//   renumbering 300 to 400 #<check>
//   closed #<check>                       the run completed; no later run takes it up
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

// What the lines of a manifest that hold tell.
struct BackupRecord {
  std::string data_directory;  // as the installation names it
  std::optional<Renumbering> numbers;
  bool closed = false;
  bool torn = false;        // something follows the lines that hold
  std::size_t holding = 0;  // the bytes of the lines that hold
  std::string last_check;   // of the last line that holds
};

// The header of a new manifest.
std::string manifest_header(ManifestChain& chain, std::string_view data_directory,
                            std::string_view made, Renumbering numbers);
inline constexpr const char* kClosedLine = "closed";

// Reads a manifest's text.
BackupRecord read_manifest(std::string_view text);

// A name as a manifest line may hold it: control bytes become '?'.
std::string manifest_text(std::string_view name);

}  // namespace renumbra
