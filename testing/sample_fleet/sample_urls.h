// The sample fleet's URL opens: two requests from workstations waiting for
// an answer, a short history, and the rule sets with a default of "queue",
// served as the tool's `urlopenrules` answers and changed by its
// `urlopenrules approve|deny|open-all|default` runs.
//
// Test fixture, not product code. The documents live as files in a folder of
// their own, and the tool's read commands print them (cat), so an answer
// changes what the next read prints:
//
//   SampleURLOpens urls(home + "/sample-urls");
//   urls.Install(tool);
//   urls.Act({"urlopenrules", "approve", "r-7f3a"});  // from the tool loop
//
// Thread-safety: Act may be called from any thread.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_URLS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_URLS_H_

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_tool/fake_tool.h"

namespace qmtest {

class SampleURLOpens {
 public:
  // Writes the documents into dir, made when missing.
  explicit SampleURLOpens(std::string dir);

  // Adds the tool's read rules.
  void Install(FakeTool& tool);
  // Applies one tool run when it is a URL write; other runs are ignored.
  void Act(const std::vector<std::string>& args);

 private:
  void WriteLocked();
  void DecideLocked(const std::string& id, const std::string& event, const std::string& by);

  const std::string dir_;
  std::mutex mu_;
  nlohmann::json pending_;  // guarded by mu_
  nlohmann::json history_;  // guarded by mu_
  nlohmann::json rules_;    // guarded by mu_
};

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_URLS_H_
