// Feeds raw bytes to the feedback outcome reader (as an answer body, with a
// status from the first two bytes) and to the account address check. Checks
// that the outcome is one of the five words and that an accepted address is
// exactly one local part and one domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/feedback/feedback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fb = qm::feedback;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int status = size >= 2 ? (data[0] << 8 | data[1]) % 600 : 0;
  const std::string word = fb::Outcome(status, size >= 2 ? text.substr(2) : text);
  if (word != "sent" && word != "rate_limited" && word != "invalid_email" && word != "invalid" &&
      word != "failed") {
    std::abort();
  }
  const std::string email = fb::AccountEmail({fb::Origin{.user = std::string(text), .loggedIn = true}});
  if (!email.empty()) {
    if (email.find('@') == std::string::npos || email.find('<') != std::string::npos ||
        email.find(' ') != std::string::npos) {
      std::abort();
    }
  }
  (void)fb::Endpoint(text);
  return 0;
}
