/*
 * Wraps failed page calls in a further sentence and encodes them as JSON for the page.
 */
#include "desktop/internal/bridge/callreply/callreply.h"

#include "base/json/record.h"

namespace qm::callreply {

CallError WrapCallError(std::string sentence, const CallError& cause) {
  return CallError(base::Error(std::move(sentence), cause.Err()), cause.StatusReason());
}

std::string Rejection(const CallError& failure) {
  const std::string text = failure.Text();
  // An empty reason counts as none, giving a bare JSON string instead of an object.
  if (failure.StatusReason().empty()) return base::EncodeJSON(text);
  std::string out = "{\"message\":";
  out += base::EncodeJSON(text);
  out += ",\"reason\":";
  out += base::EncodeJSON(failure.StatusReason());
  out += '}';
  return out;
}

}  // namespace qm::callreply
