// Share notices: the page asks for a system notification when a workstation
// or a terminal session was newly shared with the user; choosing it brings
// the window up and opens the place, held until the page has loaded.
//
// The notice's id is the only thing the platform hands back, and anything
// may post a notification carrying an id: it is decoded strictly and its
// names checked before anything opens.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/script_safe.h"

namespace qm::bridge {

// A request from the page is checked, its place encoded as the notice's id and handed to the host.
// A choice sends that id back, where it is decoded, checked again and turned into a script call on
// the page. Both directions use the same name check, so an id encoded from a checked place also
// decodes. Between calls shareNotices_ keeps the loaded flag and one pending place under its own
// mutex, which is released before openShare runs.
const base::Error errNoticeAction{
    "a share's notice offers Open, or Join for a terminal session, and nothing else"};
const base::Error errNoticePlace{"a share's notice must name a workstation, and a session for a Join"};
const base::Error errNoticeText{
    "a share's notice needs a title, and its title and note within their bounds"};
const base::Error errNoticeID{"the chosen notice names no share this app posts"};

namespace {

// The bounds are compared with string sizes, so they count bytes: a name of 127 two-byte letters
// has 254 bytes and is refused.
constexpr std::size_t kNoticeNameMax = 253;
constexpr std::size_t kNoticeTitleMax = 1024;
constexpr std::size_t kNoticeBodyMax = 4096;

nlohmann::ordered_json targetJSON(const shareTarget& t) {
  nlohmann::ordered_json o;
  o["namespace"] = t.Namespace;
  o["name"] = t.Name;
  // The session goes out only when set; a decoded target without that key has an empty session
  // again, which means the workstation itself.
  if (!t.Session.empty()) o["session"] = t.Session;
  return o;
}

std::string compact(const nlohmann::ordered_json& v) {
  // The strict handler makes dump throw on invalid UTF-8 rather than alter the name.
  // postShareNotice validates before encoding for this reason, and openShare catches the
  // exception.
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace

bool noticeName(std::string_view text) {
  if (text.empty() || text.size() > kNoticeNameMax) return false;
  // Only the ends matter here: "my team" passes, "team " loses a byte to the trim and is refused.
  if (base::TrimSpace(text).size() != text.size()) return false;
  if (!base::ValidUTF8(text)) return false;
  for (std::string_view rest = text; !rest.empty();) {
    const base::DecodedRune d = base::DecodeRune(rest);
    const char32_t r = d.rune;
    // The text is already known to be valid, so kRuneError can only be a U+FFFD really written in
    // the name.
    if (r <= 0x1F || (r >= 0x7F && r <= 0x9F) || r == base::kRuneError) return false;
    rest.remove_prefix(d.width);
  }
  return true;
}

bool shareTarget::valid() const {
  return noticeName(Namespace) && noticeName(Name) && (Session.empty() || noticeName(Session));
}

std::string EncodeShareNoticeID(const shareTarget& t) {
  nlohmann::ordered_json id;
  id["share"] = targetJSON(t);
  return compact(id);
}

base::Expected<shareTarget> DecodeShareNoticeID(std::string_view id) {
  // With exceptions off, a syntax error gives a discarded value. Anything but white space after
  // the object is such an error.
  const nlohmann::json doc = nlohmann::json::parse(id, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.size() != 1 || !doc.contains("share"))
    return base::Fail(errNoticeID);
  // Indexing a const json with an absent key is undefined behaviour, so the contains test must
  // come first.
  const nlohmann::json& share = doc["share"];
  if (!share.is_object()) return base::Fail(errNoticeID);
  shareTarget t;
  for (const auto& [key, value] : share.items()) {
    std::string* into = key == "namespace" ? &t.Namespace
                        : key == "name"    ? &t.Name
                        : key == "session" ? &t.Session
                                           : nullptr;
    if (into == nullptr || !value.is_string()) return base::Fail(errNoticeID);
    *into = value.get<std::string>();
  }
  // Missing keys are caught here: an absent namespace or name is still empty and fails the check.
  if (!t.valid()) return base::Fail(errNoticeID);
  return t;
}

base::Expected<> App::postShareNotice(const shareNoticeRequest& req) {
  if (req.Action != "Open" && req.Action != "Join") return base::Fail(errNoticeAction);
  // Join without a session gives true != false and Open with one gives false != true; both are
  // refused.
  if ((req.Action == "Join") != !req.Session.empty()) return base::Fail(errNoticePlace);
  if (req.Title.empty() || req.Title.size() > kNoticeTitleMax || req.Body.size() > kNoticeBodyMax)
    return base::Fail(errNoticeText);
  const shareTarget target{.Namespace = req.Namespace, .Name = req.Name, .Session = req.Session};
  if (!target.valid()) return base::Fail(errNoticePlace);
  // A host that cannot post still gets every check above, then a success with nothing shown.
  if (!host_.PostNotice) return {};
  return host_.PostNotice(EncodeShareNoticeID(target), req.Title, req.Body, req.Action);
}

base::Expected<> App::shareNoticeChosen(const std::string& id) {
  // Decoding comes before Show, so a refused id never brings the window up.
  base::Expected<shareTarget> target = DecodeShareNoticeID(id);
  if (!target) return base::Fail(target.error());
  if (host_.Show) host_.Show();
  {
    // Testing loaded and storing pending under one lock means a choice is either held in time for
    // shareNoticesPageLoaded to take it, or opened here.
    std::lock_guard gate(shareNotices_.mu);
    if (!shareNotices_.loaded) {
      // The page cannot open anything yet; the latest choice wins.
      shareNotices_.pending = std::move(*target);
      return {};
    }
  }
  return openShare(*target);
}

void App::shareNoticesPageLoaded() {
  std::optional<shareTarget> pending;
  {
    std::lock_guard gate(shareNotices_.mu);
    shareNotices_.loaded = true;
    // Emptying the slot keeps a second page load from opening the same place again.
    pending = std::exchange(shareNotices_.pending, std::nullopt);
  }
  if (!pending) return;
  // The choice was answered with success when it was held, so a failure now has no caller left and
  // is only logged.
  if (base::Expected<> opened = openShare(*pending); !opened)
    base::Logf("bridge: opening a chosen notice's place: {}", opened.error().Text());
}

base::Expected<> App::openShare(const shareTarget& target) {
  std::string json;
  try {
    json = compact(targetJSON(target));
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Error(std::string("the share's place did not encode: ") + e.what()));
  }
  eval("window.__qmOpenShare?.(" + scriptSafe(std::move(json)) + ")");
  return {};
}

void App::registerShareNoticeCalls(CallTable& table) {
  table.Add("postShareNotice", [this](const Call& c) -> CallResult {
    shareNoticeRequest req;
    arg(c.args, 0, req);
    if (base::Expected<> posted = postShareNotice(req); !posted)
      return std::unexpected(callreply::CallError(posted.error()));
    return std::string("null");
  });
  table.Add("noticeChosen", [this](const Call& c) -> CallResult {
    if (base::Expected<> chosen = shareNoticeChosen(argStr(c.args, 0)); !chosen)
      return std::unexpected(callreply::CallError(chosen.error()));
    return std::string("null");
  });
}

}  // namespace qm::bridge
