// What the end-to-end tests share: the environment that starts the real
// app against a sample fleet in a private X server, and the page calls the
// app logged.
//
//   cmd.env = e2e::AppEnv(**fleet, root, (*x)->Display());
//   ...
//   for (const std::string& word : e2e::Reports(e2e::PageCalls(log))) ...
//
// The page scripts report what they saw by calling page functions whose
// names carry the findings ("e2e.rows.api..."): every page call lands in the
// app log as "bridge <- <name>#<id>". Unknown names are refused by the core,
// which is fine: only the log line matters.
#ifndef DESKTOP_E2E_APP_RUN_H_
#define DESKTOP_E2E_APP_RUN_H_

#include <string>
#include <string_view>
#include <vector>

#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"

namespace qm::e2e {

// This process's environment for the app without its display and session
// bus: the fleet's tool first on PATH, the fleet's home, a user home under
// root (nothing of the person running the tests is read or changed), the
// display, and software drawing; extra comes last.
std::vector<std::string> AppEnv(const qmtest::SampleFleet& fleet, const qmtest::TempDir& root,
                                const std::string& display,
                                const std::vector<std::string>& extra = {});

// The app log's page calls, in order: the names after "bridge <- ".
std::vector<std::string> PageCalls(const std::string& log_path);

// The calls that start with prefix, the prefix cut off.
std::vector<std::string> WithPrefix(const std::vector<std::string>& calls,
                                    std::string_view prefix);

// An -eval script: body run in a block that first defines the helpers
// every script uses: say(word) reports a finding as the page call
// "e2e.<word>", sleep(ms), and until(pred, ms), which waits at most ms for
// pred to hold and says whether it did.
std::string PageScript(std::string_view body);

// Whether a line of the file holds text.
bool Logged(const std::string& log_path, std::string_view text);

}  // namespace qm::e2e

#endif  // DESKTOP_E2E_APP_RUN_H_
