/*
 * Feeds single lines to the two fold functions and compares the whole resulting event, or its
 * absence, with a table. The lines are mostly built as JSON values, with a few raw strings for
 * input that does not parse or is not an object. Between them the tables fix which addresses are
 * refused, which texts are tidied or kept as sent, and which lines are ignored.
 */
#include "desktop/internal/qm/githubconnect/fold.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qm::githubconnect {
namespace {

// Line breaks inside a value are escaped by dump(), so a message such as "two\n\nlines" still
// makes a single line of input.
std::string line(nlohmann::json j) { return j.dump(); }

TEST(FoldInstall, LinesToEvents) {
  // Longer than the limit: of the 500 characters, 400 are kept and "..." is added, so the expected
  // account is 403 long.
  const std::string longAccount(500, 'a');
  struct Case {
    std::string line;
    std::optional<Event> want;
  } cases[] = {
      {line({{"event", "url"}, {"url", "https://github.com/apps/x/installations/new"}}),
       Event{.Phase = "url", .URL = "https://github.com/apps/x/installations/new"}},
      {line({{"event", "url"}, {"url", "javascript:x"}}),
       Event{.Phase = "failed", .Message = std::string(kInstallAddressSentence)}},
      {line({{"event", "url"}, {"url", "https://u@github.com/"}}),
       Event{.Phase = "failed", .Message = std::string(kInstallAddressSentence)}},
      {line({{"event", "error"}, {"reason", "r"}, {"title", "T"}, {"message", "two\n\nlines  here"}}),
       Event{.Phase = "failed", .Reason = "r", .Title = "T", .Message = "two lines here"}},
      {line({{"event", "linked"}, {"installation", 42}, {"account", longAccount}}),
       Event{.Phase = "linked", .Installation = 42,
             .Account = std::string(400, 'a') + "..."}},
      {line({{"event", "expired"}, {"message", "m"}}), Event{.Phase = "expired", .Message = "m"}},
      {line({{"event", "refused"}, {"title", "No"}}), Event{.Phase = "refused", .Title = "No"}},
      {line({{"event", "timeout"}, {"message", " late "}}),
       Event{.Phase = "timeout", .Message = "late"}},
      {line({{"event", "cancelled"}}), Event{.Phase = "cancelled"}},
      {line({{"event", "progress"}}), std::nullopt},
      {line({{"event", ""}}), std::nullopt},
      {line({{"url", "https://github.com/"}}), std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {line({{"event", 3}}), std::nullopt},
  };
  // Event equality covers the fields a row does not name, so a value that slipped into one of them
  // would fail the row.
  for (const Case& c : cases) EXPECT_EQ(foldInstall(c.line), c.want) << c.line;
}

TEST(FoldConnect, LinesToEvents) {
  // Ten more than the limit on installed accounts. Numbered names make it visible which ones were
  // kept.
  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("acct" + std::to_string(i));
  // The first fifty in their original order, "acct0" to "acct49".
  std::vector<std::string> fifty(sixty.begin(), sixty.begin() + 50);
  // Three pairs are worth keeping in step with the code. A refused complete address falls back to
  // the plain one, but a refused plain address fails. A list holding just an empty login gives an
  // empty vector, while a missing list gives none. Error and denied messages keep their spacing,
  // unlike those of the install flow.
  struct Case {
    std::string line;
    std::optional<Event> want;
  } cases[] = {
      {line({{"event", "device_code"},
             {"user_code", "ABCD-1234"},
             {"verification_uri", "https://github.com/login/device"},
             {"verification_uri_complete", "https://github.com/login/device?code=ABCD"}}),
       Event{.Phase = "code", .URL = "https://github.com/login/device?code=ABCD",
             .UserCode = "ABCD-1234"}},
      {line({{"event", "device_code"},
             {"user_code", "C"},
             {"requester", "control-plane"},
             {"verification_uri", "https://github.com/login/device"},
             {"verification_uri_complete", "data:text/html,x"}}),
       Event{.Phase = "code", .URL = "https://github.com/login/device", .UserCode = "C",
             .ViaControlPlane = true}},
      {line({{"event", "device_code"}, {"user_code", "C"}, {"verification_uri", "file:///x"}}),
       Event{.Phase = "failed", .Message = std::string(kVerifyAddressSentence)}},
      {line({{"event", "device_code"}, {"verification_uri", "https://github.com/login/device"}}),
       Event{.Phase = "failed", .Message = std::string(kVerifyAddressSentence)}},
      {line({{"event", "authorization_url"}, {"authorization_url", "https://github.com/o"}}),
       Event{.Phase = "url", .URL = "https://github.com/o"}},
      {line({{"event", "authorization_url"}, {"authorization_url", "https://a b.com/"}}),
       Event{.Phase = "failed"}},
      {line({{"event", "success"}, {"account", "ana"}, {"name", "n"}}),
       Event{.Phase = "connected", .Account = "ana", .Name = "n"}},
      {line({{"event", "success"}, {"installed_on", sixty}}),
       Event{.Phase = "connected", .InstalledOn = fifty}},
      {line({{"event", "success"}, {"installed_on", {""}}}),
       Event{.Phase = "connected", .InstalledOn = std::vector<std::string>{}}},
      {line({{"event", "error"}, {"message", "two\n\nlines  kept"}}),
       Event{.Phase = "failed", .Message = "two\n\nlines  kept"}},
      {line({{"event", "denied"}, {"message", " as sent "}}),
       Event{.Phase = "denied", .Message = " as sent "}},
      {line({{"event", "expired"}, {"message", "m"}}), Event{.Phase = "expired", .Message = "m"}},
      {line({{"event", "url"}, {"url", "https://github.com/"}}), std::nullopt},
      {"{", std::nullopt},
  };
  // The "url" word belongs to the install flow, so the connect reader must ignore it even with a
  // good address.
  for (const Case& c : cases) EXPECT_EQ(foldConnect(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace qm::githubconnect
