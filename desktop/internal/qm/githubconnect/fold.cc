/*
 * Turns one line of tool output into at most one event, with separate readers for the install and
 * connect flows. Both first parse the line and take its event word, then pick the fields that word
 * calls for. Addresses pass through safeWebURL, and one that comes back empty becomes a failed
 * event instead of being handed on. No state is kept between lines, so stopping after a terminal
 * event is left to the caller.
 */
#include "desktop/internal/qm/githubconnect/fold.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/read.h"

namespace qm::githubconnect {
namespace {

// The line as an object with its event word, or nothing.
std::optional<nlohmann::json> lineObject(std::string_view line, std::string* event) {
  auto doc = base::ParseJSON(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  *event = base::GetString(*doc, "event");
  // An "event" that is missing or is not a string reads as empty too, so {"event": 3} is ignored
  // like a line without one.
  if (event->empty()) return std::nullopt;
  return std::move(*doc);
}

Event failed(std::string_view message) {
  return Event{.Phase = std::string(phase::Failed), .Message = std::string(message)};
}

// Bounding folds runs of whitespace into one space and shortens long text, so "two\n\nlines  here"
// becomes "two lines here".
Event worded(std::string_view p, const nlohmann::json& o) {
  return Event{.Phase = std::string(p),
               .Reason = bounded(base::GetString(o, "reason")),
               .Title = bounded(base::GetString(o, "title")),
               .Message = bounded(base::GetString(o, "message"))};
}

// Nothing means the tool sent no list. An empty vector means it sent one with no usable login, and
// callers can tell the two apart.
std::optional<std::vector<std::string>> installedOn(const nlohmann::json& o) {
  auto it = o.find("installed_on");
  if (it == o.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> logins;
  for (const auto& v : *it) {
    // The limit counts the logins kept, so skipped entries use up none of it. Sixty good names
    // give the first fifty.
    if (logins.size() == maxInstalledOn) break;
    if (!v.is_string()) continue;
    std::string login = bounded(v.get<std::string>());
    if (!login.empty()) logins.push_back(std::move(login));
  }
  return logins;
}

}  // namespace

std::optional<Event> foldInstall(std::string_view line) {
  std::string event;
  auto o = lineObject(line, &event);
  if (!o) return std::nullopt;
  if (event == "url") {
    std::string url = safeWebURL(base::GetString(*o, "url"));
    // An address such as "javascript:x" ends the install here, because a failed event is terminal.
    if (url.empty()) return failed(kInstallAddressSentence);
    return Event{.Phase = std::string(phase::URL), .URL = url};
  }
  if (event == "error") return worded(phase::Failed, *o);
  if (event == "linked") {
    return Event{.Phase = std::string(phase::Linked),
                 .Installation = base::GetInt64(*o, "installation"),
                 .Account = bounded(base::GetString(*o, "account"))};
  }
  // The event word is itself the phase. These two carry a reason and title, while the pair below
  // carries a message alone.
  if (event == "expired" || event == "refused") return worded(event, *o);
  if (event == "timeout" || event == "cancelled") {
    return Event{.Phase = event, .Message = bounded(base::GetString(*o, "message"))};
  }
  // Words such as "progress" are ignored, so the tool may print them without disturbing the flow.
  return std::nullopt;
}

std::optional<Event> foldConnect(std::string_view line) {
  std::string event;
  auto o = lineObject(line, &event);
  if (!o) return std::nullopt;
  if (event == "device_code") {
    std::string url = safeWebURL(base::GetString(*o, "verification_uri_complete"));
    // The complete address is preferred. If it is absent or refused, as "data:text/html,x" is, the
    // plain one is used and the user still has the code to type.
    if (url.empty()) url = safeWebURL(base::GetString(*o, "verification_uri"));
    std::string code = base::GetString(*o, "user_code");
    // The page and the code are of use only together, so lacking either one ends the flow.
    if (url.empty() || code.empty()) return failed(kVerifyAddressSentence);
    return Event{.Phase = std::string(phase::Code),
                 .URL = url,
                 .UserCode = bounded(code),
                 .ViaControlPlane = base::GetString(*o, "requester") == "control-plane"};
  }
  if (event == "authorization_url") {
    std::string url = safeWebURL(base::GetString(*o, "authorization_url"));
    // No sentence is given here, unlike for a bad verification address above.
    if (url.empty()) return failed("");
    return Event{.Phase = std::string(phase::URL), .URL = url};
  }
  if (event == "success") {
    return Event{.Phase = std::string(phase::Connected),
                 .Account = bounded(base::GetString(*o, "account")),
                 .Name = bounded(base::GetString(*o, "name")),
                 .InstalledOn = installedOn(*o)};
  }
  // The message is passed on as sent, line breaks included, where the install flow would fold and
  // shorten it.
  if (event == "error") return failed(base::GetString(*o, "message"));
  if (event == "denied" || event == "expired") {
    return Event{.Phase = event, .Message = base::GetString(*o, "message")};
  }
  return std::nullopt;
}

}  // namespace qm::githubconnect
