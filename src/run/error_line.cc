/*
 * Writes a failure to the console as one line, with the break setting made before the first part
 * is printed.
 */
#include "run/error_line.h"

namespace renumbra {

void print_error_line(Console& console, const Failure& failure) {
  console.keep_output_through_break();
  console.print_text("Error ");
  console.print_number(failure.error_number());
  console.print_text(" at Address ");
  console.print_number(static_cast<long>(failure.error_address()));
  console.print_line_end();
}

}  // namespace renumbra
