/*
 * Asks the tool for its developer tools and turns the JSON answer into a catalogue; a failed run
 * and an undecodable answer both come back empty with OK false.
 */
#include "desktop/internal/qm/devtools.h"

#include "base/json/record.h"
#include "desktop/internal/qm/run.h"

namespace qm {

DevtoolCatalogue ParseDevtools(std::string_view output) {
  base::Expected<api::Devtools> doc = base::DecodeJSON<api::Devtools>(output);
  if (!doc) return {};
  DevtoolCatalogue out;
  for (api::Devtool& t : doc->Devtools) {
    if (!t.Name.empty()) out.Tools.push_back(std::move(t));
  }
  // A list that decodes but names nothing counts as no catalogue.
  out.OK = !out.Tools.empty();
  return out;
}

DevtoolCatalogue Devtools(const base::Context& ctx, const Launcher& launcher) {
  const Result r =
      RunContext(ctx, devtoolsWait, {"workstation", "devtools", "-o", "json"}, launcher);
  if (!r.OK()) return {};
  return ParseDevtools(r.Output);
}

}  // namespace qm
