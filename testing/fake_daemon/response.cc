/*
 * Builds the answers a test scripts and the JSON texts they carry. The static makers fill in a
 * fresh Response, which the chained setters then adjust field by field; nothing is sent here, and
 * contradictory settings are not checked. RepeatedBody supplies the length and the source that
 * Streamed takes, so that a huge body needs only one block of memory for its repeated part.
 */
#include "testing/fake_daemon/response.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

namespace qmtest {

std::vector<HeaderField> DeviceCapabilityHeaders() {
  return {
      {"X-Quarrymint-Device-Fleet", "1"},
      {"X-Quarrymint-Device-Origin-Connection", "1"},
      {"X-Quarrymint-Device-Policy", "1"},
      {"X-Quarrymint-Device-Remote-Workstation-Namespaces", "2"},
  };
}

// The text is not parsed, so a test can also send a malformed document under this content type.
Response Response::Json(int status, std::string json) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(json);
  return r;
}

// length is announced apart from what source yields, so the caller has to keep the two equal;
// RepeatedBody's Length and Source do so.
Response Response::Streamed(int status, std::uint64_t length, BodySource source) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.stream = std::move(source);
  r.stream_length = length;
  return r;
}

// With head "[", unit "0,", count 3 and tail "0]" this is 1 + 2 * 3 + 2 = 9, the size of
// "[0,0,0,0]".
std::uint64_t RepeatedBody::Length() const {
  return head.size() + unit.size() * count + tail.size();
}

// Works in two stages. The outer function owns a copy of this object, so it may outlive it, and
// each call starts a new pass from the head. The inner function walks head, units and tail, one
// piece a call; its progress sits behind shared pointers because its captures are const and
// std::function may copy it.
BodySource RepeatedBody::Source() const {
  return [body = *this]() -> BodyPieces {
    // Units go out many at a time, in blocks of about 64 KiB.
    const std::uint64_t per_block =
        body.unit.empty()
            ? 1
            : std::max<std::uint64_t>(1, (std::uint64_t{64} << 10) / body.unit.size());
    // A 2-byte unit goes 32768 to a block; a unit above 64 KiB divides to 0 and is raised to 1.
    // The block holds no more than count units, so a short body stays small.
    std::string block;
    for (std::uint64_t i = 0; i < std::min(per_block, body.count); ++i) block += body.unit;
    enum class Part { kHead, kUnits, kTail, kDone };
    auto part = std::make_shared<Part>(Part::kHead);
    // An empty unit counts as none left: its empty piece would otherwise end the body before the
    // tail.
    auto left = std::make_shared<std::uint64_t>(body.unit.empty() ? 0 : body.count);
    auto shared_block = std::make_shared<std::string>(std::move(block));
    return [body, part, left, shared_block, per_block]() -> std::string_view {
      // Loops past an empty head or tail instead of returning it, since an empty piece means the
      // end.
      for (;;) {
        switch (*part) {
          case Part::kHead:
            *part = Part::kUnits;
            if (!body.head.empty()) return body.head;
            continue;
          case Part::kUnits:
            if (*left == 0) {
              *part = Part::kTail;
              continue;
            }
            {
              const std::uint64_t units = std::min(*left, per_block);
              *left -= units;
              // The last block may be short: 40000 units of 2 bytes go out as 65536 and then 14464
              // bytes. The block is not changed between calls, so the view stays good.
              return std::string_view(*shared_block).substr(0, units * body.unit.size());
            }
          case Part::kTail:
            *part = Part::kDone;
            if (!body.tail.empty()) return body.tail;
            continue;
          case Part::kDone:
            // The state stays at kDone, so further calls keep reporting the end.
            return {};
        }
      }
    };
  };
}

Response Response::Text(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

// code serves twice, as the HTTP status and as the document's "code".
Response Response::Status(int code, std::string_view reason, std::string_view message) {
  return Json(code, StatusDocument(code, reason, message));
}

Response Response::Failing(Failure failure) {
  Response r;
  r.failure = failure;
  return r;
}

Response& Response::WithHeader(std::string name, std::string value) & {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Response&& Response::WithHeader(std::string name, std::string value) && {
  // Inside the body *this is an lvalue, so this calls the & overload rather than itself. The
  // result refers to the same temporary and must be used or stored by value within the full
  // expression. The other && setters work alike.
  return std::move(WithHeader(std::move(name), std::move(value)));
}

// Chunked and CloseDelimited both set framing, so the later call wins.
Response& Response::Chunked(std::size_t size) & {
  framing = BodyFraming::kChunked;
  chunk_size = size;
  return *this;
}
Response&& Response::Chunked(std::size_t size) && { return std::move(Chunked(size)); }

Response& Response::CloseDelimited() & {
  framing = BodyFraming::kCloseDelimited;
  return *this;
}
Response&& Response::CloseDelimited() && { return std::move(CloseDelimited()); }

Response& Response::Delayed(std::chrono::milliseconds d) & {
  delay = d;
  return *this;
}
Response&& Response::Delayed(std::chrono::milliseconds d) && { return std::move(Delayed(d)); }

// Keeps the status and body already set, unlike Failing, so that kCloseMidBody has something to
// cut in half.
Response& Response::Fail(Failure f) & {
  failure = f;
  return *this;
}
Response&& Response::Fail(Failure f) && { return std::move(Fail(f)); }

Response& Response::BeforeBody() & {
  before_body = true;
  return *this;
}
Response&& Response::BeforeBody() && { return std::move(BeforeBody()); }

Response& Response::DiscardBody() & {
  discard_body = true;
  return *this;
}
Response&& Response::DiscardBody() && { return std::move(DiscardBody()); }

std::string StatusDocument(int code, std::string_view reason, std::string_view message) {
  // ordered_json keeps insertion order, so the keys come out as added here, with "code" last.
  nlohmann::ordered_json doc = {
      {"kind", "Status"},
      {"apiVersion", "v1"},
      {"metadata", nlohmann::ordered_json::object()},
      {"status", "Failure"},
  };
  if (!message.empty()) doc["message"] = message;
  if (!reason.empty()) doc["reason"] = reason;
  doc["code"] = code;
  // Replacement keeps a stray invalid byte in a scripted message from turning
  // the whole answer into an exception.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string WatchEventDocument(std::string_view type, std::int64_t revision,
                               std::string_view object_json) {
  std::string doc = "{\"type\":";
  // Going through the JSON library quotes the type and escapes what it contains. "ADDED", 5 and
  // "{}" give {"type":"ADDED","revision":5,"object":{}}.
  doc += nlohmann::json(type).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  doc += ",\"revision\":" + std::to_string(revision);
  if (!object_json.empty()) {
    // Spliced as written, so a test can also send a frame that does not decode.
    doc += ",\"object\":";
    doc += object_json;
  }
  doc += "}";
  return doc;
}

}  // namespace qmtest
