// The window, key and answer encodings of held sessions.
#include "desktop/internal/bridge/session_live.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace qm::bridge {
namespace {

// Bytes that aren't valid UTF-8 are replaced; with the default handler dump would throw on them.
std::string jsonString(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lines are pasted in unescaped, so each must already be valid JSON. An empty list is written as
// null, not [].
void writeDeliveries(std::string& out, const std::vector<sessionStreamDelivery>& ds) {
  if (ds.empty()) {
    out += "null";
    return;
  }
  // A full window is a megabyte: grown once, the answer is written without
  // moving what it already holds.
  constexpr std::string_view open = "{\"delivery\":", mid = ",\"line\":";
  // An upper bound on the final length: 2 bytes for the brackets, and for each entry up to 20
  // digits, the longest a 64-bit number gets, plus 2 for the closing brace and the comma.
  std::size_t size = out.size() + 2;
  for (const sessionStreamDelivery& d : ds)
    size += open.size() + 20 + mid.size() + d.line->size() + 2;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (i) out += ',';
    out += open;
    out += std::to_string(ds[i].delivery);
    out += mid;
    out += *ds[i].line;
    out += '}';
  }
  out += ']';
}

}  // namespace

// Discards received values until Receive gives up, either because the channel closed or because
// ctx ended. Closed then tells the two apart, so false means the wait was cut short.
bool waitClosed(const base::Context& ctx, doneChannel& ch) {
  while (ch.Receive(ctx)) {
  }
  return ch.Closed();
}

// Gives "team/s1/u1", or "team/s1" when uid is empty. These are different keys, so a lookup has to
// use the uid the session was stored with.
std::string sessionKey(std::string_view ns, std::string_view name, std::string_view uid) {
  std::string key = std::string(ns) + "/" + std::string(name);
  if (!uid.empty()) key += "/" + std::string(uid);
  return key;
}

// Keeps bytes equal to the summed sizes of the lines in the window. The oldest lines go first, and
// the newest stays even if it alone exceeds the byte limit.
void appendToWindow(std::deque<sessionStreamDelivery>& window, std::size_t& bytes,
                    std::uint64_t delivery, std::shared_ptr<const std::string> line) {
  // Counted before the next line moves the pointer away.
  bytes += line->size();
  window.push_back({delivery, std::move(line)});
  while (window.size() > 1 &&
         (window.size() > kSessionWindowLines || bytes > kSessionWindowBytes)) {
    bytes -= window.front().line->size();
    window.pop_front();
  }
}

sessionStreamState windowState(const std::deque<sessionStreamDelivery>& window,
                               std::uint64_t delivery, std::uint64_t after) {
  sessionStreamState s;
  s.delivery = delivery;
  s.retainedFrom = window.empty() ? delivery + 1 : window.front().delivery;
  // Numbers rise through the window, so the lines newer than after are its end.
  auto first = std::find_if(window.begin(), window.end(),
                            [after](const sessionStreamDelivery& d) { return d.delivery > after; });
  // Copies the entries but shares their text through the pointers.
  s.deliveries.assign(first, window.end());
  return s;
}

std::string MarshalSessionStreamState(const sessionStreamState& s) {
  std::string out = "{\"attached\":";
  out += s.attached ? "true" : "false";
  out += ",\"ended\":";
  out += s.ended ? "true" : "false";
  out += ",\"delivery\":" + std::to_string(s.delivery);
  out += ",\"retainedFrom\":" + std::to_string(s.retainedFrom);
  out += ",\"deliveries\":";
  writeDeliveries(out, s.deliveries);
  out += '}';
  return out;
}

namespace {

std::string cursorJSON(const sessionHistoryCursor& c) {
  return "{\"run\":" + std::to_string(c.run) + ",\"seq\":" + std::to_string(c.seq) + "}";
}

// Frames are already JSON and go in as they are; no frames gives null.
std::string framesJSON(const std::vector<std::string>& frames) {
  if (frames.empty()) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i) out += ',';
    out += frames[i];
  }
  return out + "]";
}

}  // namespace

// Apart from frames, a field is written only when it is set, so a missing key means empty or
// false.
std::string MarshalSessionHistory(const sessionHistory& h) {
  std::string out = "{\"frames\":" + framesJSON(h.frames);
  if (!h.notice.empty()) out += ",\"notice\":" + jsonString(h.notice);
  if (h.olderCursor) out += ",\"olderCursor\":" + cursorJSON(*h.olderCursor);
  if (h.olderAvailable) out += ",\"olderAvailable\":true";
  if (h.olderBlocked) out += ",\"olderBlocked\":true";
  return out + "}";
}

std::string MarshalSessionOpen(const sessionOpen& o) {
  std::string out = "{\"namespace\":" + jsonString(o.ns) + ",\"name\":" + jsonString(o.name) +
                    ",\"uid\":" + jsonString(o.uid) +
                    ",\"canSend\":" + (o.canSend ? "true" : "false");
  out += ",\"history\":";
  if (o.history.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < o.history.size(); ++i) {
      if (i) out += ',';
      out += o.history[i];
    }
    out += ']';
  }
  // Skips empty values, so the page sees a missing key and not an empty string.
  auto text = [&](std::string_view key, const std::string& v) {
    if (!v.empty()) out += ",\"" + std::string(key) + "\":" + jsonString(v);
  };
  if (o.olderCursor) out += ",\"olderCursor\":" + cursorJSON(*o.olderCursor);
  if (o.olderAvailable) out += ",\"olderAvailable\":true";
  if (o.olderBlocked) out += ",\"olderBlocked\":true";
  text("historyNotice", o.historyNotice);
  text("historyWarning", o.historyWarning);
  text("agent", o.agent);
  text("model", o.model);
  text("effort", o.effort);
  if (o.resolved) out += ",\"resolved\":true";
  if (o.cannotInterrupt) out += ",\"cannotInterrupt\":true";
  if (!o.readers.empty()) {
    out += ",\"readers\":[";
    for (std::size_t i = 0; i < o.readers.size(); ++i) {
      if (i) out += ',';
      // Reader names are plain text and need escaping, unlike the history frames above.
      out += jsonString(o.readers[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace qm::bridge
