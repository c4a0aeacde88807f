/*
 * Registers fixed GET answers on the fake daemon: one plain JSON array and four object lists. The
 * path of each list comes from the request that the client library itself builds, with its query
 * cut off, so the routes follow the client's paths.
 */
#include "testing/sample_fleet/sample_providers.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/cli/localapi/lists.h"
#include "testing/fake_daemon/list_pages.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {
namespace {

// "/a?limit=5" gives "/a". Without a '?', find returns npos and substr keeps the whole target.
std::string pathOf(const qm::localapi::Request& r) {
  return r.Target.substr(0, r.Target.find('?'));
}

std::string object(std::string name, nlohmann::json spec, nlohmann::json status) {
  return nlohmann::json{{"metadata", {{"name", name}, {"origin", std::string(kSampleOrigin)}}},
                        {"spec", std::move(spec)},
                        {"status", std::move(status)}}
      .dump();
}

void serveList(FakeDaemon& d, const qm::localapi::Request& req, std::vector<std::string> items) {
  d.ServeList(Route::Exact("GET", pathOf(req)), ListScript{.items = std::move(items)});
}

}  // namespace

void ServeSampleProviders(FakeDaemon& d) {
  const std::string origin(kSampleOrigin);
  // json::array states that the answer is an array holding one object, instead of leaving the type
  // to be inferred from nested braces.
  d.Serve(Route::Exact("GET", "/device/v1/connectable-mcp-providers"),
          Response::Json(200, nlohmann::json::array({{{"url", "https://mcp.example.com/tracker"},
                                                      {"kind", "GlobalCredentialProvider"},
                                                      {"name", "tracker"},
                                                      {"origin", origin}}})
                                  .dump()));
  serveList(d, qm::localapi::OrgCredentialProviders(500, ""),
            {object("acme", {{"org", "acme"}},
                    {{"installations", {{{"id", 4242}, {"account", "acme"}}}}})});
  // Registered with no items, so this read has an answer of its own: an empty list.
  serveList(d, qm::localapi::CredentialProviders(500, ""), {});
  // The empty objects are spelled out because a bare {} would become a JSON null.
  serveList(d, qm::localapi::GlobalCredentialProviders(500, ""),
            {object("github", nlohmann::json::object(), nlohmann::json::object())});
  // The provider reference names the "github" object listed just above; rename both together.
  serveList(d, qm::localapi::UserAuthorizations(500, ""),
            {object("ada-github",
                    {{"provider", {{"kind", "GlobalCredentialProvider"}, {"name", "github"}}}},
                    {{"account", "ada"},
                     {"scopes", {"repo", "read:org"}},
                     {"expiresAt", "2027-03-05T09:05:00Z"}})});
}

}  // namespace qmtest
