/*
 * Builds the steps of a scripted event stream and turns each one into its wire bytes. The
 * factories tag a step with its kind and fill just the fields that kind uses; data serves as
 * payload, comment or raw bytes. EncodeSseStep switches on the kind to read them back.
 */
#include "testing/fake_daemon/sse.h"

#include <string_view>
#include <utility>

namespace qmtest {

SseStep SseStep::Event(std::string data, std::string event, std::string id) {
  SseStep step;
  step.kind = Kind::kEvent;
  step.data = std::move(data);
  step.event = std::move(event);
  step.id = std::move(id);
  return step;
}

SseStep SseStep::KeepAlive(std::string comment) {
  SseStep step;
  step.kind = Kind::kKeepAlive;
  step.data = std::move(comment);
  return step;
}

SseStep SseStep::Raw(std::string bytes) {
  SseStep step;
  step.kind = Kind::kRaw;
  step.data = std::move(bytes);
  return step;
}

SseStep SseStep::Pause(std::chrono::milliseconds duration) {
  SseStep step;
  step.kind = Kind::kPause;
  step.pause = duration;
  return step;
}

SseStep SseStep::End() {
  SseStep step;
  step.kind = Kind::kEnd;
  return step;
}

std::string EncodeSseStep(const SseStep& step) {
  switch (step.kind) {
    case SseStep::Kind::kEvent: {
      std::string out;
      if (!step.event.empty()) out += "event: " + step.event + "\n";
      if (!step.id.empty()) out += "id: " + step.id + "\n";
      std::string_view rest = step.data;
      // The body runs once more after the last '\n', so "a\nb" gives "data: a\ndata: b\n", "a\n"
      // ends with an empty data line, and empty data still yields one.
      while (true) {
        std::size_t nl = rest.find('\n');
        out += "data: ";
        out += rest.substr(0, nl);
        out += "\n";
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      out += "\n";
      return out;
    }
    case SseStep::Kind::kKeepAlive:
      return step.data.empty() ? ":\n\n" : ": " + step.data + "\n\n";
    case SseStep::Kind::kRaw:
      return step.data;
    case SseStep::Kind::kPause:
    case SseStep::Kind::kEnd:
      return {};
  }
  return {};
}

}  // namespace qmtest
