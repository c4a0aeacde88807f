// The pieces of a server-sent-event stream, as the daemon writes them.
//
// A watch stream is scripted as a sequence of steps: events, keep-alive
// comments, pauses, raw bytes for framing a test wants exactly, and an end:
//
//   {SseStep::Event(WatchEventDocument("BOOKMARK", 42)),
//    SseStep::Pause(std::chrono::milliseconds(20)),
//    SseStep::KeepAlive(),
//    SseStep::Event(R"({"type":"ADDED","revision":43})", "update", "43"),
//    SseStep::Raw("data:a\ndata:  b\n\n"),
//    SseStep::End()}
//
// Thread-safety: a value type.
#ifndef TESTING_FAKE_DAEMON_SSE_H_
#define TESTING_FAKE_DAEMON_SSE_H_

#include <chrono>
#include <string>

namespace qmtest {

struct SseStep {
  enum class Kind { kEvent, kKeepAlive, kRaw, kPause, kEnd };

  Kind kind = Kind::kEvent;
  std::string data{};   // kEvent: the payload; kKeepAlive: the comment; kRaw: the bytes
  std::string event{};  // kEvent: the "event:" line's value, left out when empty
  std::string id{};     // kEvent: the "id:" line's value, left out when empty
  std::chrono::milliseconds pause{0};  // kPause

  // One event: "event:" and "id:" lines when given, one "data:" line per
  // line of data, and the empty line that dispatches it.
  static SseStep Event(std::string data, std::string event = {}, std::string id = {});
  // A comment line (": comment") and an empty line.
  static SseStep KeepAlive(std::string comment = "keep-alive");
  // Bytes written exactly as given.
  static SseStep Raw(std::string bytes);
  // Nothing is written for a while.
  static SseStep Pause(std::chrono::milliseconds duration);
  // The stream ends: the last chunk, then the connection closes.
  static SseStep End();
};

// The bytes of one step on the wire; empty for kPause and kEnd.
std::string EncodeSseStep(const SseStep& step);

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_SSE_H_
