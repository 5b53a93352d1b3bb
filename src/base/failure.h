#pragma once

// Every signal that ends a run, or a part of it: the failure an operator sees in the error line,
// the break request, the refusal outside the main directory, an unusable drive setting, and the
// failed system call that the host layer turns into a failure.

#include <exception>
#include <stdexcept>
#include <string>

#include "base/error_address.h"

namespace renumbra {

// The error numbers an operator sees in the error line.
enum ErrorNumber : int {
  kArgumentNotAccepted = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kStringTooLong = 15,
  kHostFailure = 51,
  kFileNotFound = 53,
  kWrongFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceError = 57,
  kNamesDifferInCase = 58,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kEmptyFileName = 64,
  kTooManyFiles = 67,
  kAccessRefused = 75,
  kPathNotFound = 76,
};

// What every operation that cannot complete raises. `detail` is the plain explanation for the
// maintainer (the call and the name involved); the console shows only the two numbers.
class Failure : public std::exception {
 public:
  Failure(int error_number, ErrorAddress error_address, std::string detail)
      : error_number_(error_number), error_address_(error_address), detail_(std::move(detail)) {}

  int error_number() const { return error_number_; }
  ErrorAddress error_address() const { return error_address_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return detail_.c_str(); }

 private:
  int error_number_;
  ErrorAddress error_address_;
  std::string detail_;
};

// The operator asked the run to stop (break key, SIGTERM, SIGHUP), or the replies ran out.
// Not a failure: it ends the run without the error line. `reason` is empty for the break key.
struct BreakRequest {
  std::string reason;
};

// The run was started outside the installation's main directory; the refusal line is shown.
// `reason` says what was looked for and where.
struct RunRefused {
  std::string reason;
};

// A drive setting that cannot be used; the program ends before the banner.
struct SetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A system call of the host layer failed: its errno and its name. The host layer turns it into
// a Failure at the place that made the call; it never reaches the steps.
struct SystemError {
  int err;
  const char* call;
};

// Short words for an error number, used in the plain explanation.
const char* error_meaning(int error_number);

}  // namespace renumbra
