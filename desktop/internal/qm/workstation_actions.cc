#include "desktop/internal/qm/workstation_actions.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/gotext/quote.h"
#include "desktop/internal/qm/apiread/delete_write.h"
#include "desktop/internal/qm/apiread/model_license_write.h"
#include "desktop/internal/qm/apiread/power_write.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/terminal.h"

namespace qm {
namespace {

// The result of an action refused before anything ran: the sentence is
// both the error and the line the page shows.
Result refused(const base::Error& err) {
  Result r;
  r.Stderr = err.Text() + "\n";
  r.ExitCode = 1;
  r.Err = err;
  return r;
}

// A value that the tool might read as one of its options.
bool optionLike(std::string_view v) { return v.starts_with('-'); }

std::optional<base::Error> checkObject(std::string_view ns, std::string_view name) {
  if (!ValidName(ns) || !ValidName(name)) return notWorkstationName(name, ns);
  return std::nullopt;
}

std::string originOr(std::string_view origin) {
  return origin.empty() ? std::string("self") : std::string(origin);
}

std::string nowNonce() {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

Result power(const base::Context& ctx, const WriteFacts& facts, std::string_view verb,
             std::string nonce, std::string_view ns, std::string_view name,
             const Launcher& launcher) {
  if (auto bad = checkObject(ns, name)) return refused(*bad);
  return throughAPI(
      facts.Gate,
      [&] { return apiread::Power(ctx, apiSocket(), powerTimeout, verb, nonce, ns, name); },
      [&] {
        return RunContext(
            ctx, powerTimeout,
            {"workstation", std::string(verb), std::string(name), "-n", std::string(ns)}, launcher);
      });
}

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

base::Error notWorkstationName(std::string_view name, std::string_view ns) {
  return base::Error(base::Quote(name) + " is not a workstation name in a namespace " +
                     base::Quote(ns));
}

Result Start(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
             std::string_view name, const Launcher& launcher) {
  return power(ctx, facts, "start", "", ns, name, launcher);
}

Result Stop(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
            std::string_view name, const Launcher& launcher) {
  return power(ctx, facts, "stop", "", ns, name, launcher);
}

Result Restart(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
               std::string_view name, const Launcher& launcher) {
  return power(ctx, facts, "restart", nowNonce(), ns, name, launcher);
}

Result DeleteWorkstation(const base::Context& ctx, const WriteFacts& facts, std::string_view ns,
                         std::string_view name, const Launcher& launcher) {
  if (auto bad = checkObject(ns, name)) return refused(*bad);
  return throughAPI(
      facts.Gate,
      [&] {
        return apiread::DeleteWorkstation(ctx, apiSocket(), powerTimeout, ns, name, facts.Home);
      },
      [&] {
        return RunContext(ctx, powerTimeout,
                          {"workstation", "delete", std::string(name), "-n", std::string(ns), "-y"},
                          launcher);
      });
}

Result AcceptModelLicense(const base::Context& ctx, const WriteGate& gate, std::string_view origin,
                          std::string_view ns, std::string_view name, std::string_view license,
                          const Launcher& launcher) {
  if (auto bad = checkObject(ns, name)) return refused(*bad);
  if (license.empty() || optionLike(license)) {
    return refused(base::Error(base::Quote(license) + " is not a licence name"));
  }
  if (optionLike(origin)) {
    return refused(base::Error(base::Quote(origin) + " is not a control plane name"));
  }
  const std::string to = originOr(origin);
  return throughAPI(
      gate,
      [&] {
        return apiread::AcceptModelLicense(ctx, apiSocket(), licenseTimeout, to, ns, name, license);
      },
      [&] {
        return RunContext(ctx, licenseTimeout,
                          {"modelendpoint", "accept-license", std::string(name),
                           std::string(license), "-n", std::string(ns), "--to", to},
                          launcher);
      });
}

Result DeleteUserAuthorization(const base::Context& ctx, const WriteGate& gate,
                               std::string_view origin, std::string_view ns, std::string_view name,
                               const Launcher& launcher) {
  if (!ValidName(name) || (!ns.empty() && !ValidName(ns))) {
    return refused(base::Error(
        base::Quote(name) + " is not a user authorization name in a namespace " + base::Quote(ns)));
  }
  if (optionLike(origin)) {
    return refused(base::Error(base::Quote(origin) + " is not a control plane name"));
  }
  const std::string to = originOr(origin);
  return throughAPI(
      gate,
      [&] {
        return apiread::DeleteUserAuthorization(ctx, apiSocket(), userAuthorizationTimeout, to, ns,
                                                name);
      },
      [&] {
        std::vector<std::string> args = {"userauthorization", "delete", std::string(name), "--to",
                                         to};
        if (!ns.empty()) {
          args.push_back("-n");
          args.push_back(std::string(ns));
        }
        return RunContext(ctx, userAuthorizationTimeout, std::move(args), launcher);
      });
}

base::Expected<> OpenShell(std::string_view ns, std::string_view name, const Launcher& launcher) {
  if (auto bad = checkObject(ns, name)) return base::Fail(*bad);
  return runInTerminal(Path(launcher), {"shell", "-w", std::string(name), "-n", std::string(ns)});
}

base::Expected<> OpenTUI(const Launcher& launcher) {
  return runInTerminal(Path(launcher), {"tui"});
}

Result OpenEditor(const base::Context& ctx, std::string_view ns, std::string_view name,
                  const Launcher& launcher) {
  if (auto bad = checkObject(ns, name)) return refused(*bad);
  return RunInUserEnv(ctx, editorTimeout,
                      {"workstation", "code", std::string(name), "-n", std::string(ns)}, launcher);
}

}  // namespace qm
