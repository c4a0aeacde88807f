/*
 * Turns what went wrong with a read into values callers can show: an answer that came becomes a
 * Refusal, while a bad path value becomes a sentence that is wrapped as a Doc or a walkError.
 */
#include "desktop/internal/qm/apiread/route_read.h"

#include <fmt/format.h>

#include "base/gotext/quote.h"

namespace qm::apiread {

base::Error Refusal::Err() const { return base::Error(Message).Also(ErrRefused); }

Refusal refusalOf(const answer& a) {
  return Refusal{.Status = a.status, .Reason = a.reason(), .Message = a.message()};
}

std::optional<std::string> pathStepRefusal(std::initializer_list<segmentValue> values) {
  for (const auto& [what, value] : values) {
    // Only a value that is exactly one of these is refused: "a..b" passes, ".." does not.
    if (value.empty() || value == "." || value == "..") {
      return fmt::format("the {} {} cannot be sent in a request path", what,
                         base::Quote(value));
    }
  }
  return std::nullopt;
}

Doc refusedBeforeSending(std::string_view label, const std::string& sentence) {
  return Doc{.Stderr = std::string(label) + ": " + sentence + "\n", .ExitCode = 1};
}

walkError refusedWalk(const std::string& sentence) {
  // An answer that never came: no status, the sentence as its only line.
  return walkError(answerError{answer{.status = 0, .body = sentence}});
}

}  // namespace qm::apiread
