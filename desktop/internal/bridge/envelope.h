// The call envelope: one JSON object per page message, {"id", "fn",
// "args"}, decoded leniently (keys matched without regard to case, unknown
// keys ignored), the arguments kept for the handler.
//
//   auto env = decodeEnvelope(R"({"id":3,"fn":"getState","args":[]})");
//   if (!env) Log(env.error().Err.Text());  // never quotes the payload
//
// The page numbers its calls from 1; an id of 0, or none, asks for no
// answer.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_INTERNAL_BRIDGE_ENVELOPE_H_
#define DESKTOP_INTERNAL_BRIDGE_ENVELOPE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/internal/bridge/pagecall/args.h"

namespace qm::bridge {

struct Envelope {
  std::int64_t ID = 0;
  std::string Fn;
  bridge::Args Args;
};

// Why an envelope did not decode, and what of it could be read, for the log.
// The sentence never holds payload bytes: the payload is the page's, and may
// carry whatever a user typed.
struct EnvelopeError {
  base::Error Err;
  std::optional<std::string> Fn;
  std::optional<std::int64_t> ID;
};

std::expected<Envelope, EnvelopeError> decodeEnvelope(std::string_view payload);

// fn as it may appear in a log line: a plain call name as it is, anything
// else quoted and cut, so that a page cannot write lines of its own into
// the log.
std::string loggedName(std::string_view fn);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_ENVELOPE_H_
