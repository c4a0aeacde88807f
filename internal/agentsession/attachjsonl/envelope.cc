/*
 * Turns envelopes into the text lines of the session stream and builds the envelopes themselves.
 * The JSON object is put together by hand as a string, so the order of the append statements is
 * the order of the members on the wire. A builder fills an envelope, Write stamps and encodes it,
 * and the callback gets the finished line. The frame is the one member spliced in as JSON text;
 * every other string is quoted and escaped on the way.
 */
#include "internal/agentsession/attachjsonl/envelope.h"

#include <nlohmann/json.hpp>

#include "base/json/one_value.h"

namespace qm::attachjsonl {
namespace {

// The replace handler swaps invalid UTF-8 for U+FFFD; the default strict handler would throw on
// text that is not clean UTF-8.
void appendString(std::string& out, std::string_view s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes the comma first, so it may only follow an earlier member. That holds because v and kind
// are written before any call.
void key(std::string& out, std::string_view name) {
  out.push_back(',');
  appendString(out, name);
  out.push_back(':');
}

// State and frames are written even when empty or zero; only positions is left out. A failed
// repair reads {"state":"failed","frames":0}.
void appendRecovery(std::string& out, const attachjsonl::Recovery& r) {
  out += "{\"state\":";
  appendString(out, r.State);
  out += ",\"frames\":" + std::to_string(r.Frames);
  if (!r.Positions.empty()) {
    out += ",\"positions\":[";
    for (std::size_t i = 0; i < r.Positions.size(); ++i) {
      const Position& p = r.Positions[i];
      if (i > 0) out.push_back(',');
      out += "{\"run\":" + std::to_string(p.Run) + ",\"seq\":" + std::to_string(p.Seq) +
             ",\"stream\":";
      appendString(out, p.Stream);
      out.push_back('}');
    }
    out.push_back(']');
  }
  out.push_back('}');
}

}  // namespace

base::Expected<std::string> MarshalFrame(const Envelope& env) {
  std::string frame;
  if (!env.Frame.empty()) {
    // Raw text from the daemon or the tool goes on only as one compact
    // JSON value: a line end would split the line, anything after the value
    // would reach the page unchecked.
    base::Expected<std::string> compact = base::CompactJSON(env.Frame);
    if (!compact) return base::Fail("json: invalid frame", compact.error());
    frame = std::move(*compact);
  }
  std::string out;
  out.reserve(frame.size() + 160);
  out += "{\"v\":" + std::to_string(env.V) + ",\"kind\":";
  appendString(out, env.Kind);
  // The comma operator keeps the name and its value in one statement, so both depend on the
  // condition.
  if (!env.Namespace.empty()) key(out, "namespace"), appendString(out, env.Namespace);
  if (!env.Session.empty()) key(out, "session"), appendString(out, env.Session);
  if (!env.UID.empty()) key(out, "uid"), appendString(out, env.UID);
  if (!env.InputKinds.empty()) {
    key(out, "inputKinds");
    out.push_back('[');
    for (std::size_t i = 0; i < env.InputKinds.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendString(out, env.InputKinds[i]);
    }
    out.push_back(']');
  }
  if (!frame.empty()) key(out, "frame"), out += frame;
  if (env.Line != 0) key(out, "line"), out += std::to_string(env.Line);
  if (env.Input != 0) key(out, "input"), out += std::to_string(env.Input);
  if (env.Joined != 0) key(out, "joined"), out += std::to_string(env.Joined);
  // Tests whether accepted is set, not its value, so a refusal still writes "accepted":false.
  if (env.Accepted) key(out, "accepted"), out += *env.Accepted ? "true" : "false";
  if (!env.Reason.empty()) key(out, "reason"), appendString(out, env.Reason);
  if (env.Recovered) key(out, "recovered"), out += "true";
  if (env.Recovery) key(out, "recovery"), appendRecovery(out, *env.Recovery);
  out.push_back('}');
  return out;
}

base::Expected<std::string> MarshalFrame(const nlohmann::json& v) {
  // Object members come out sorted by name, as nlohmann::json stores them, unlike the fixed order
  // of the envelope overload.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Write(const LineWriter& out, Envelope env) {
  env.V = Version;
  base::Expected<std::string> line = MarshalFrame(env);
  if (!line) return;
  line->push_back('\n');
  out(*line);
}

Envelope Hello(std::string_view ns, std::string_view name, std::string_view uid, bool readOnly) {
  Envelope e{.V = Version,
             .Kind = "hello",
             .Namespace = std::string(ns),
             .Session = std::string(name),
             .UID = std::string(uid)};
  // A read-only hello leaves the list empty, and the encoder then omits inputKinds altogether.
  if (!readOnly) e.InputKinds = {"turn", "permission", "interrupt"};
  return e;
}

Envelope Frame(std::string frame) {
  return Envelope{.V = Version, .Kind = "frame", .Frame = std::move(frame)};
}

Envelope RecoveredFrame(std::string frame) {
  Envelope e = Frame(std::move(frame));
  e.Recovered = true;
  return e;
}

Envelope Gap(std::string frame, attachjsonl::Recovery recovery) {
  Envelope e = Frame(std::move(frame));
  e.Recovery = std::move(recovery);
  return e;
}

Envelope Result(std::int64_t line, std::int64_t input, const std::optional<base::Error>& err) {
  Envelope e{.V = Version, .Kind = "result", .Line = line, .Accepted = !err.has_value()};
  if (err) {
    e.Reason = err->Text();
  } else {
    e.Input = input;
  }
  return e;
}

Envelope Bye(std::string_view reason) {
  return Envelope{.V = Version, .Kind = "bye", .Reason = std::string(reason)};
}

}  // namespace qm::attachjsonl
