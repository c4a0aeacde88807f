// The attempt panel: its title, sentence, tone and buttons by kind and last
// phase.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/internal/bridge/githubflow/view_text.h"

namespace qm::githubflow {
namespace {

using json = nlohmann::ordered_json;

// Turns one attempt into the JSON its panel is drawn from. flowView picks the MCP or the GitHub
// wording by the attempt's kind, and that function maps the last event's phase to a panel. A phase
// with no case, such as a code still waiting for approval, gives an empty panel, and the user code
// and the active flag then carry the state. flowView adds the target, the button flags and, for a
// finished connect seen signed out, what the token reaches.
struct panel {
  std::string title{};
  std::string sentence{};
  std::string tone{};
  bool tryAgain = false;
  bool ok = false;
};

// Text from the event wins, and the fallback is used only when that text is empty.
std::string or_(const std::string& own, std::string_view fallback) {
  return own.empty() ? std::string(fallback) : own;
}

panel mcpPanel(const gc::Event& e) {
  const std::string& p = e.Phase;
  if (p == gc::phase::Denied) return {"Not approved", e.Message, "danger", true};
  if (p == gc::phase::Failed) {
    // "not-offered" is the one failure reason that gets no retry button.
    return {"The connection failed", e.Message, "danger", e.Reason != "not-offered"};
  }
  if (p == gc::phase::Expired) return {"Approval expired", e.Message, "warning", true};
  if (p == gc::phase::Cancelled) return {"Connection stopped", "", "warning", false};
  if (p == gc::phase::Connected) {
    return {"Connection approved", "The connection is ready.", "success", false, true};
  }
  return {};
}

panel githubPanel(const attempt& a) {
  const gc::Event& e = a.ev;
  const std::string& p = e.Phase;
  // The fallback has to read well inside a sentence, as in "The app is installed on your GitHub
  // account and linked to acme."
  const std::string account = or_(e.Account, "your GitHub account");
  if (p == gc::phase::Denied) {
    return {"Connection denied", "You declined on GitHub's page, so nothing was connected.",
            "danger", true};
  }
  if (p == gc::phase::Failed) {
    return {or_(e.Title, "That did not finish"), or_(e.Message, "Something went wrong."), "danger",
            true};
  }
  if (p == gc::phase::Linked) {
    return {"Installation linked",
            fmt::format("The app is installed on {} and linked to {}.", account, a.target.Name),
            "success", false, true};
  }
  if (p == gc::phase::Cancelled) {
    return {"Stopped", "The attempt was stopped before it finished.", "warning", true};
  }
  if (p == gc::phase::Connected) {
    return {"GitHub account connected",
            fmt::format("Quarrymint can now act as {} on GitHub.", account), "success", false,
            true};
  }
  if (p == gc::phase::Expired) {
    // An install waits on a page and the other kinds on a code, so the fallback names what ran
    // out. A message from the event replaces either one.
    std::string_view fallback =
        a.kind == "install"
            ? "The install page ran out before the app was installed. Start again for a new one."
            : "The code ran out before GitHub was approved. Start again for a new one.";
    return {"That attempt expired", or_(e.Message, fallback), "warning", true};
  }
  if (p == gc::phase::Refused) {
    return {or_(e.Title, "GitHub could not be linked"),
            or_(e.Message, "Quarrymint refused to link that installation."), "danger", true};
  }
  if (p == gc::phase::Timeout) {
    return {"Still not linked", or_(e.Message, "No installation was linked in time."), "warning",
            true};
  }
  return {};
}

}  // namespace

json flowView(const attempt& a, bool noteTime, std::uint64_t gen) {
  const gc::Provider& t = a.target;
  json target{{"kind", t.Kind}, {"name", t.Name}, {"ref", t.Ref()}, {"origin", t.Origin},
              {"busy", false}};
  panel p = a.kind == "mcp" ? mcpPanel(a.ev) : githubPanel(a);
  std::string account;
  json link = nullptr;
  // Only kind "connect" fills account and the reach text, so an MCP or install attempt leaves
  // account empty and link null.
  if (a.kind == "connect" && a.ev.Phase == gc::phase::Connected) {
    account = a.ev.Account;
    if (noteTime) {
      p.sentence += " " + reachSentence("This token", a.ev.InstalledOn);
      link = {{"label", "Install the app on another account"}, {"url", kInstallPage}};
    }
  }
  // True only while a code is waiting. It turns false with the next phase, even if a later event
  // still carries the flag.
  const bool viaCP = !a.done && a.kind == "connect" && a.ev.Phase == gc::phase::Code &&
                     a.ev.ViaControlPlane;
  // The address may be held by the attempt or by its latest event, and either is enough to offer a
  // reopen until the attempt is done.
  const bool hasURL = !a.url.empty() || !a.ev.URL.empty();
  // The dismiss button reads Cancel while the attempt runs, Continue after a connected or linked
  // end, and Close after any other end.
  return json{{"kind", a.kind},
              {"provider", t.Ref()},
              {"generation", gen},
              {"target", target},
              {"namespace", t.Namespace},
              {"active", !a.done},
              {"done", a.done},
              {"ok", p.ok},
              {"account", account},
              {"userCode", a.ev.UserCode},
              {"viaControlPlane", viaCP},
              {"canReopen", !a.done && hasURL},
              {"title", p.title},
              {"sentence", p.sentence},
              {"tone", p.tone},
              {"tryAgain", p.tryAgain},
              {"dismissLabel", a.done ? (p.ok ? "Continue" : "Close") : "Cancel"},
              {"link", link}};
}

}  // namespace qm::githubflow
