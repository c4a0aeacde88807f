/*
 * Builds the noticeChosen message as compact JSON, with its keys in the order they are inserted.
 */
#include "desktop/internal/shell/envelope.h"

#include <nlohmann/json.hpp>

namespace qm::shell {

std::string NoticeChosenEnvelope(std::string_view id) {
  nlohmann::ordered_json envelope;
  envelope["fn"] = "noticeChosen";
  envelope["args"] = nlohmann::ordered_json::array({std::string(id)});
  // With the library's default handler, dump would throw on invalid UTF-8.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qm::shell
