// The share loop: reads the shown namespaces' session shares in the
// background and redraws the rows when a listing lands.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

std::vector<sessionlist::sessionShareAccount> App::shareAccountsLocked() const {
  std::vector<sessionlist::sessionShareAccount> out;
  for (const RawJSON& row : state_.Origins) {
    const nlohmann::json o = base::ParseJSON(row.Text).value_or(nullptr);
    if (!o.is_object()) continue;
    const auto text = [&](const char* key) {
      auto it = o.find(key);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto loggedIn = o.find("loggedIn");
    if (loggedIn == o.end() || !loggedIn->is_boolean() || !loggedIn->get<bool>()) continue;
    out.push_back({.name = text("name"), .url = text("url"), .user = text("user")});
  }
  return out;
}

void App::sessionShareLoop(const sessionlist::Shares::Reader& reader) {
  sessionShares_.Run(
      ctx_, statusReadSignal(), mu_,
      // Called under mu_.
      [this] { return state_.ManagedSignIn.has_value(); }, reader,
      [this] {
        {
          std::lock_guard lock(mu_);
          decorateSessionsLocked();
        }
        push();
      });
}

}  // namespace qm::bridge
