// What the end-to-end tests share: the environment that runs the real
// quarrymint-desktop against a sample fleet in a private X server without
// touching anything of the person running the tests, and the page calls its
// log records ("bridge <- <name>#<id>"), by which -eval scripts report.
//
//   cmd.env = e2e::AppEnv(**fleet, root, (*x)->Display(), {"DBUS_SESSION_BUS_ADDRESS=..."});
//   ... run the app ...
//   const auto reports = e2e::WithPrefix(e2e::PageCalls(home + "/desktop.log"), "e2e.");
#ifndef DESKTOP_E2E_E2E_APP_H_
#define DESKTOP_E2E_E2E_APP_H_

#include <string>
#include <string_view>
#include <vector>

#include "testing/sample_fleet/sample_fleet.h"
#include "testing/temp_dir.h"

namespace qm::e2e {

// The test's own environment without its display and session bus, with the
// fleet's tool first on PATH, the fleet's home, a home of its own under
// root, display, and software drawing; extra comes last.
std::vector<std::string> AppEnv(const qmtest::SampleFleet& fleet, const qmtest::TempDir& root,
                                const std::string& display,
                                const std::vector<std::string>& extra = {});

// The app log's page calls, in order: the names after "bridge <- ".
std::vector<std::string> PageCalls(const std::string& log_path);

// The calls that start with prefix, without it.
std::vector<std::string> WithPrefix(const std::vector<std::string>& calls, std::string_view prefix);

}  // namespace qm::e2e

#endif  // DESKTOP_E2E_E2E_APP_H_
