/*
 * Builds the two stream choices that carry a payload, filling it in after the private constructor
 * has set the mode.
 */
#include "base/process/command.h"

#include <utility>

namespace base {

InputFrom InputFrom::String(std::string data) {
  InputFrom in(Mode::kString);
  in.data_ = std::move(data);
  return in;
}

OutputTo OutputTo::Lines(LineFunc on_line, LineLimits limits) {
  OutputTo out(Mode::kLines);
  out.on_line_ = std::move(on_line);
  out.limits_ = limits;
  return out;
}

}  // namespace base
