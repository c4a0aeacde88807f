/*
 * Turns two daemon reads into Docs shaped like the tool's own output. Each read makes one GET
 * under its timeout; a transport failure goes back as an error, while a refusal or an unreadable
 * body becomes a Doc. The MCP list is decoded as a check and then passed on as text, whereas node
 * information goes through ProviderReportOf, which folds it into a new report. That function also
 * runs without a body, so a 404 still yields a report.
 */
#include "desktop/internal/qm/apiread/provider_reads.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/gotext/space.h"
#include "base/json/parse.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "internal/statusview/providerreport/providerreport.h"
#include "pkg/api/domain.h"
#include "pkg/api/route_docs.h"

namespace qm::apiread {
namespace {

constexpr std::string_view mcpProvidersPath = "/device/v1/connectable-mcp-providers";

// The member key of v when it is of the wanted kind; else null, so that a
// value of another type counts as absent.
const nlohmann::json& objectMember(const nlohmann::json& v, const char* key) {
  // Static because the function returns a reference, which must outlive the call. Otherwise the
  // result points into v and is valid as long as v is.
  static const nlohmann::json absent;
  if (!v.is_object()) return absent;
  auto it = v.find(key);
  return it == v.end() || !it->is_object() ? absent : *it;
}

std::string stringMember(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it == v.end() || !it->is_string() ? "" : it->get<std::string>();
}

}  // namespace

base::Expected<Doc> MCPProviders(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, const Dialer& dial) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<answer> got =
      get(read_ctx, socket,
          localapi::Request{.Method = "GET", .Target = std::string(mcpProvidersPath)}, dial);
  if (!got) return base::Fail(got.error());
  // Tested before ok(), since a missing route would otherwise turn into a refusal Doc and the
  // caller could not tell that nothing was done.
  if (got->missingRoute()) {
    return base::Fail(joinedTo(
        ErrNotSent, base::Error(fmt::format("the daemon does not serve {}", mcpProvidersPath))));
  }
  if (!got->ok()) return refusal("mcp-providers", *got);
  // Decoded only to check it: the page reads the daemon's own text.
  if (auto checked = base::DecodeJSON<std::vector<api::ConnectableMCPProvider>>(got->body);
      !checked) {
    return undecodable("mcp-providers", checked.error());
  }
  // Members the type doesn't know survive, because the original text is used; only the space
  // around it is replaced by one newline.
  return Doc{.Stdout = std::string(base::TrimSpace(got->body)) + "\n"};
}

base::Expected<Doc> ProviderStatus(const base::Context& ctx, const std::string& socket,
                                   std::chrono::nanoseconds timeout, const Dialer& dial) {
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  const localapi::Request req{.Method = "GET",
                              .Target = "/apis/" + api::CoreGroupVersion() + "/nodeinfos/self"};
  base::Expected<answer> got = get(read_ctx, socket, req, dial);
  if (!got) return base::Fail(got.error());
  // Any 404, status document or not: this computer has no node information.
  if (got->status == 404) return ProviderReportOf(std::nullopt);
  if (!got->ok()) return refusal("status", *got);
  return ProviderReportOf(got->body);
}

base::Expected<Doc> ProviderReportOf(std::optional<std::string_view> node_info) {
  providerreport::Local local{.Source = "device"};
  std::string goos;
  if (node_info) {
    auto parsed = base::ParseJSON(*node_info);
    if (!parsed) return undecodable("status", parsed.error());
    const nlohmann::json& node = *parsed;
    // Lookups chain without checks: a missing or non-object spec gives null, and a member of null
    // gives "".
    goos = stringMember(objectMember(node, "spec"), "os");
    const nlohmann::json& details = objectMember(objectMember(node, "status"), "capabilityDetails");
    // Empty details count as none, so the source stays "device".
    if (details.is_object() && !details.empty()) {
      local = providerreport::LocalProviders(goos, details, "daemon");
    }
  }
  // Both values are computed from local, so they must follow its replacement above.
  local.NoProvider = local.NoLocalProvider(true);
  local.RuntimeFallback = local.RuntimeFallbackProvider(true, goos);

  // Keeps insertion order, so "daemon" is printed before "local".
  nlohmann::ordered_json report;
  report["daemon"] = {{"running", true}};
  report["local"] = local.ToJSON();
  // dump throws on a string that is not valid UTF-8; the catch turns that into a Doc.
  try {
    return Doc{.Stdout = report.dump(2) + "\n"};
  } catch (const std::exception& e) {
    return undecodable("status", base::Error(e.what()));
  }
}

}  // namespace qm::apiread
