// Scripted answers of the fake daemon, and the documents a daemon answers with.
//
// A Response says what the fake does with one request: the status, header
// fields and body it answers with, how the body is framed on the wire, how
// long it waits first, and whether it fails on purpose instead of answering:
//
//   daemon.Serve(Route::Exact("GET", "/device/v1/status"),
//                Response::Json(200, R"({"daemon":{"pid":7}})").WithHeader("X-A", "1"));
//   daemon.Serve(Route::Exact("POST", "/x"),
//                Response::Status(409, "Conflict", "the object has been modified"));
//   daemon.Serve(Route::Exact("GET", "/slow"),
//                Response::Text(200, "late").Delayed(std::chrono::milliseconds(50)));
//   daemon.Serve(Route::Exact("PUT", "/y"), Response::Failing(Failure::kCloseAfterRequest));
//   RepeatedBody big{.head = "[", .unit = "0,", .count = 1 << 29, .tail = "0]"};
//   daemon.Serve(Route::Exact("GET", "/big"), Response::Streamed(200, big.Length(), big.Source()));
//
// Response is a plain value: fields may also be set directly or with
// designated initialisers.
//
// Thread-safety: a value type; distinct values may be used on distinct threads.
#ifndef TESTING_FAKE_DAEMON_RESPONSE_H_
#define TESTING_FAKE_DAEMON_RESPONSE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmtest {

// One header field, name and value as written on the wire.
using HeaderField = std::pair<std::string, std::string>;

// Answer header fields of the local API that tests script often.
inline constexpr std::string_view kListScopesHeader = "X-Quarrymint-List-Scopes";
inline constexpr std::string_view kWatchScopesHeader = "X-Quarrymint-Watch-Scopes";
inline constexpr std::string_view kSessionUIDHeader = "X-Quarrymint-Session-UID";

// The path whose requests carry the capability fields below.
inline constexpr std::string_view kDeviceStatusPath = "/device/v1/status";

// The capability fields a client sends with GET /device/v1/status, with the
// values that vouch for the newest status document.
std::vector<HeaderField> DeviceCapabilityHeaders();

// How the answer body travels.
enum class BodyFraming {
  kContentLength,   // whole, announced by Content-Length
  kChunked,         // Transfer-Encoding: chunked
  kCloseDelimited,  // neither; the body ends when the fake closes the connection
};

// Ways to fail on purpose instead of answering.
enum class Failure {
  kNone,
  // Close the connection as soon as the request line has arrived, without
  // reading the request: the daemon never saw it. The peer usually reads a
  // connection reset.
  kCloseBeforeRequest,
  // Read the whole request, then close without a word: the daemon got the
  // request (and may have acted on it) but the answer is lost.
  kCloseAfterRequest,
  // Read the whole request and never answer, until the client goes away or
  // the fake stops.
  kStall,
  // Send the head (announcing the whole body) and the first half of the body,
  // then close: an answer cut off in the middle.
  kCloseMidBody,
};

// Yields a streamed body's next piece; an empty piece ends the body. A piece
// stays valid until the next call.
using BodyPieces = std::function<std::string_view()>;
// Makes the pieces afresh for each answer, so that one Response may be
// served many times.
using BodySource = std::function<BodyPieces()>;

struct Response {
  int status = 200;
  std::vector<HeaderField> headers{};
  std::string body{};
  BodyFraming framing = BodyFraming::kContentLength;
  // With kChunked: the body goes out in chunks of this many bytes (0: one chunk).
  std::size_t chunk_size = 0;
  // Waited before answering (or before failing), after the request was read.
  std::chrono::milliseconds delay{0};
  Failure failure = Failure::kNone;
  // Answer as soon as the request head has arrived, before its body is
  // read (as a daemon refusing an upload does); the body is read and
  // dropped once the answer is out. Only for answers given by Serve or
  // ServeInTurn: a handler sees whole requests.
  bool before_body = false;
  // Read the request's body piece by piece and drop it, counting its bytes
  // (RecordedRequest::body_length), then answer: for uploads of any size.
  // Only for answers given by Serve or ServeInTurn.
  bool discard_body = false;
  // When set, the body is made piece by piece as it is sent, never held
  // whole, instead of taken from `body`; with kContentLength, stream_length
  // is announced (and kCloseMidBody sends half of it).
  BodySource stream{};
  std::uint64_t stream_length = 0;

  // A JSON document (the text as given) with Content-Type application/json.
  static Response Json(int status, std::string json);
  // A plain text answer, Content-Type text/plain; charset=utf-8.
  static Response Text(int status, std::string text);
  // A refusal carrying a status document (see StatusDocument).
  static Response Status(int code, std::string_view reason, std::string_view message);
  // A JSON body of length bytes made by source as it is sent.
  static Response Streamed(int status, std::uint64_t length, BodySource source);
  // No answer at all: the failure alone.
  static Response Failing(Failure failure);

  Response& WithHeader(std::string name, std::string value) &;
  Response&& WithHeader(std::string name, std::string value) &&;
  Response& Chunked(std::size_t chunk_size = 0) &;
  Response&& Chunked(std::size_t chunk_size = 0) &&;
  Response& CloseDelimited() &;
  Response&& CloseDelimited() &&;
  Response& Delayed(std::chrono::milliseconds delay) &;
  Response&& Delayed(std::chrono::milliseconds delay) &&;
  Response& Fail(Failure failure) &;
  Response&& Fail(Failure failure) &&;
  Response& BeforeBody() &;
  Response&& BeforeBody() &&;
  Response& DiscardBody() &;
  Response&& DiscardBody() &&;
};

// A body of any size: head, then unit count times, then tail, made as it is
// sent.
struct RepeatedBody {
  std::string head{};
  std::string unit{};
  std::uint64_t count = 0;
  std::string tail{};

  std::uint64_t Length() const;
  BodySource Source() const;
};

// The status document of a refusal, as JSON text:
// {"kind":"Status","apiVersion":"v1","status":"Failure","message":...,
//  "reason":...,"code":...}; an empty reason or message is left out.
std::string StatusDocument(int code, std::string_view reason, std::string_view message);

// One frame of a watch stream, as JSON text: {"type":...,"revision":...} plus
// "object" when object_json is not empty (it must then be a JSON document).
std::string WatchEventDocument(std::string_view type, std::int64_t revision,
                               std::string_view object_json = {});

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_RESPONSE_H_
