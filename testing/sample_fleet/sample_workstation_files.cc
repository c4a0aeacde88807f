/*
 * Registers one exact-match read on the fake tool for each object, answering with that object's
 * indented JSON, then writes the starter template under the home folder.
 */
#include "testing/sample_fleet/sample_workstation_files.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files/atomic_write.h"

namespace qmtest {

namespace {

constexpr char kStarterTemplate[] =
    "apiVersion: workstations.quarrymint.dev/v1\n"
    "kind: Workstation\n"
    "metadata:\n"
    "  name: starter\n"
    "  namespace: team\n"
    "spec:\n"
    "  size: small\n";

}  // namespace

void InstallSampleWorkstationFiles(FakeTool& tool, const std::string& home,
                                   const std::vector<nlohmann::json>& objects) {
  for (const nlohmann::json& o : objects) {
    // An object without "metadata" throws here, while a missing name or namespace becomes an empty
    // string in the rule's arguments.
    const nlohmann::json& meta = o.at("metadata");
    tool.On(Match::Exact({"workstation", "get", meta.value("name", ""),
                          "--namespace=" + meta.value("namespace", ""), "-o", "json"}),
            {.out = o.dump(2) + "\n"});
  }
  const std::filesystem::path templates = std::filesystem::path(home) / "workstations/templates";
  std::error_code ec;
  // Errors from this call and from the write are dropped, so a failure shows only as an absent
  // template.
  std::filesystem::create_directories(templates, ec);
  (void)base::WriteFileAtomic((templates / "starter.yaml").string(), kStarterTemplate, 0600);
}

}  // namespace qmtest
