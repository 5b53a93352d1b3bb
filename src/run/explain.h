#pragma once

#include <string>

#include "base/failure.h"

namespace renumbra {

// One line on standard error, the maintainer's channel, besides the console's own output:
// "renumbra: error 76 at address 410: path not found: C:\BBS\DATA". Bytes that a terminal
// would act on are shown as \xNN.
void explain(const Failure& failure);
void explain(const std::string& text);
// The text of a failure's line, without the program's name: "error 76 at address 410: ...".
std::string explanation(const Failure& failure);

}  // namespace renumbra
