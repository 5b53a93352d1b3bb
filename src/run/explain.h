#pragma once

#include <string>

#include "base/failure.h"

namespace renumbra {

// One line on standard error, the maintainer's channel, besides the console's own output:
// "renumbra: error 76 at address 410: path not found: C:\BBS\DATA". The names in it are shown
// as shown_name shows them, with \xNN for each byte a terminal would act on.
void explain(const Failure& failure);
void explain(const std::string& text);
// The text of a failure's line, without the program's name: "error 76 at address 410: ...".
std::string explanation(const Failure& failure);

}  // namespace renumbra
