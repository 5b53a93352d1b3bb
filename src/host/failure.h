#pragma once

#include <cstdint>
#include <exception>
#include <string>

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

// A fixed number for each place in the program that can raise a failure.
using ErrorAddress = std::uint32_t;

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

// Short words for an error number, used in the plain explanation.
const char* error_meaning(int error_number);

}  // namespace renumbra
