// The position of a frame, read without building the frame's document:
// windows hold thousands of frames, and only two numbers of each are read.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "base/json/parse.h"
#include "internal/sessiontranscript/lastread/lastread.h"

namespace qm::lastread {
namespace {

// Sees the top-level members "event" and "transition" and the numbers
// "run" and "seq" directly inside them; everything else is only checked.
class PositionReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Value(std::nullopt); }
  bool boolean(bool) override { return Value(std::nullopt); }
  bool number_integer(number_integer_t v) override {
    return Value(v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v))
                        : std::nullopt);
  }
  bool number_unsigned(number_unsigned_t v) override { return Value(v); }
  bool number_float(number_float_t, const string_t&) override { return Value(std::nullopt); }
  bool string(string_t&) override { return Value(std::nullopt); }
  bool binary(binary_t&) override { return Value(std::nullopt); }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      top_key_ = k == "event" ? kEvent : k == "transition" ? kTransition : kOther;
    } else if (depth_ == 2) {
      inner_key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  api::AgentSessionTranscriptPosition Position() const {
    if (event_) return {event_run_ == 0 ? 1 : event_run_, event_seq_};
    if (transition_) return {transition_run_ == 0 ? 1 : transition_run_, 0};
    return {};
  }
  const std::string& error() const { return error_; }

 private:
  enum TopKey { kOther, kEvent, kTransition };

  bool Open(bool object) {
    if (depth_ >= base::kDefaultMaxDepth) {
      error_ = "frame nested too deeply";
      return false;
    }
    ++depth_;
    // A member "event" or "transition" of the frame that is an object.
    if (depth_ == 2 && object && top_key_ == kEvent) {
      event_ = true;
      in_ = kEvent;
    } else if (depth_ == 2 && object && top_key_ == kTransition) {
      transition_ = true;
      in_ = kTransition;
    } else if (depth_ == 2) {
      in_ = kOther;
    }
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  bool Value(std::optional<std::uint64_t> number) {
    if (depth_ != 2 || in_ == kOther) return true;
    const std::uint64_t v = number.value_or(0);
    if (in_ == kEvent && inner_key_ == "run") event_run_ = v;
    if (in_ == kEvent && inner_key_ == "seq") event_seq_ = v;
    if (in_ == kTransition && inner_key_ == "run") transition_run_ = v;
    return true;
  }

  int depth_ = 0;
  TopKey top_key_ = kOther;
  TopKey in_ = kOther;
  std::string inner_key_;
  bool event_ = false;
  bool transition_ = false;
  std::uint64_t event_run_ = 0;
  std::uint64_t event_seq_ = 0;
  std::uint64_t transition_run_ = 0;
  std::string error_;
};

}  // namespace

base::Expected<api::AgentSessionTranscriptPosition> FramePosition(std::string_view frame) {
  PositionReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(frame.begin(), frame.end(), &reader);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("invalid frame: ") + e.what()));
  }
  if (!ok) return base::Fail(base::Error("invalid frame: " + reader.error()));
  return reader.Position();
}

}  // namespace qm::lastread
