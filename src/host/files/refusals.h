#pragma once

// Why a data file cannot be rewritten as it is, in the words the operator is shown, for the
// refusals made before any change and for the same refusals met when the file is opened.

#include <cstdint>
#include <string>

namespace renumbra {

// `shown` is the file's name as the operator would write it.
std::string directory_not_file(const std::string& shown);
std::string symbolic_link(const std::string& shown);
std::string several_names(const std::string& shown, std::uint64_t names);
std::string no_write_bit(const std::string& shown);

}  // namespace renumbra
