// Registers the app family: quitting, the window, the state document,
// openers, the clipboard and launch at login. None of these is gated by a
// route.
#include "desktop/internal/bridge/calls_app.h"

#include <sys/stat.h>

#include <string>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/feedback/feedback.h"
#include "desktop/internal/bridge/tool_commands.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/web_link.h"

namespace qm::bridge {

namespace {

// The page asks its own update check through this, when it defines one.
constexpr std::string_view kPageUpdateCheck = "window.__qmCheckForUpdates?.()";

CallResult fail(std::string sentence) {
  return std::unexpected(callreply::CallError(base::Error(std::move(sentence))));
}

// Whether path names a regular file itself, not through a link: the notices
// link opens only a file we shipped, never whatever a link points at.
bool regularFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

}  // namespace

qm::Result openDocs(const base::Context& ctx,
                    const std::function<base::Expected<>(const std::string& url)>& open) {
  qm::Result r = qm::RunContext(ctx, toolcmd::kDocsURL, {"docs", "--url"});
  if (!r.OK()) return r;
  base::Expected<> opened = base::Fail("the tool printed no web address for the docs");
  if (base::Expected<std::string> link = qm::WebLink(base::TrimSpace(r.Output))) {
    opened = open(*link);
  }
  if (!opened) {
    // The opener's failure is the reason shown, not a hint the tool wrote.
    r.Err = opened.error();
    r.Stderr.clear();
  }
  return r;
}

void App::registerAppCalls(CallTable& table) {
  table.Add("quitApp", [this](const Call&) -> CallResult {
    quit();
    return std::string(kAnswerTrue);
  });
  table.Add("showWindow", [this](const Call&) -> CallResult {
    if (host_.Show) host_.Show();
    return std::string(kAnswerTrue);
  });
  table.Add("hideWindow", [this](const Call&) -> CallResult {
    if (host_.Hide) host_.Hide();
    return std::string(kAnswerTrue);
  });
  table.Add("checkForUpdatesFromMenu", [this](const Call&) -> CallResult {
    // The window shows whether or not the page runs a check of its own.
    if (host_.Show) host_.Show();
    eval(std::string(kPageUpdateCheck));
    return std::string(kAnswerTrue);
  });
  table.Add("acceptDesktopTerms", [this](const Call&) -> CallResult { return acceptDesktopTerms(); });
  table.Add("openDesktopTerms", [this](const Call&) -> CallResult { return openDesktopTerms(); });
  table.Add("sendFeedback", [this](const Call& c) -> CallResult {
    std::vector<feedback::Origin> origins;
    std::string appVersion;
    {
      std::lock_guard lock(mu_);
      for (const RawJSON& row : state_.Origins) {
        if (auto o = base::DecodeJSON<feedback::Origin>(row.Text)) origins.push_back(std::move(*o));
      }
      appVersion = state_.AppVersion;
    }
    // The facts read a file; that happens after the lock is released.
    const feedback::Facts facts = feedback::FactsFor(origins, appVersion);
    std::vector<std::string> args;
    for (std::size_t i = 0; i < c.args.size(); ++i) args.push_back(base::ToJSON(c.args.at(i)));
    base::Expected<std::string> outcome = feedback::Send(ctx_, host_.PostFeedback, args, facts);
    if (!outcome) return std::unexpected(callreply::CallError(outcome.error()));
    return base::ToJSON(nlohmann::json(*outcome));
  });
  table.Add("getState", [this](const Call&) -> CallResult {
    base::Expected<std::string> doc = snapshot();
    if (!doc) return std::unexpected(callreply::CallError(doc.error()));
    return std::move(*doc);
  });

  table.Add("openDocs", [this](const Call&) -> CallResult {
    spawnAction("openDocs", [this] {
      finishAction(openDocs(ctx_, [this](const std::string& url) { return openURL(url); }),
                   "Couldn't open the docs");
    });
    return std::string(kAnswerTrue);
  });
  table.Add("openDataDir",
            [this](const Call&) -> CallResult { return acknowledge(openPath(qm::Home())); });
  table.Add("openThirdPartyNotices", [this](const Call&) -> CallResult {
    if (!regularFile(host_.NoticesPath)) return fail("third-party notices are not available");
    return acknowledge(openPath(host_.NoticesPath));
  });
  table.Add("openExternal", [this](const Call& c) -> CallResult {
    // The page hands over whatever address a screen holds; only plain web
    // addresses reach the desktop's opener, whichever opener the host gave.
    base::Expected<std::string> link = qm::WebLink(argStr(c.args, 0));
    if (!link) return fail("only an http or https address with a host can be opened");
    return acknowledge(openURL(*link));
  });
  table.Add("copyText", [this](const Call& c) -> CallResult {
    return acknowledge(copyToClipboard(argStr(c.args, 0)));
  });

  table.Add("setAutoStart", [this](const Call& c) -> CallResult {
    const bool on = argBool(c.args, 0);
    if (!host_.SetLoginItem || !host_.SetLoginItem(on)) {
      return fail("couldn't change the login item");
    }
    // Asked before the lock: host functions never run under it.
    const int status = loginItem();
    {
      std::lock_guard lock(mu_);
      state_.AutoStart = status;
    }
    push();
    return std::string(kAnswerTrue);
  });
}

}  // namespace qm::bridge
