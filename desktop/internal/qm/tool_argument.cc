/*
 * Judges one value for the tool's command line by its first character and its bytes.
 */
#include "desktop/internal/qm/tool_argument.h"

#include <algorithm>

namespace qm {

bool SafeToolArgument(std::string_view value) {
  if (value.empty() || value.front() == '-') return false;
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20, refusing
    // text such as "sessão".
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace qm
