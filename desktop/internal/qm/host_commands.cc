/*
 * Turns each request into a fixed command line for the companion tool and hands it to RunContext
 * with its deadline, passing the Result back as it came. Two paths do more. The provider status
 * asks the daemon first and runs the tool only when that gives nothing, with one parser for both
 * answers. Creating a runtime checks the shared folders first and can refuse before anything runs.
 * The field sets tie JSON keys to struct members, and the parser's decode rests on them.
 */
#include "desktop/internal/qm/host_commands.h"

#include <algorithm>
#include <string>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/provider_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/run.h"

namespace base {

// Stands ahead of the field sets below because a specialisation must be declared before its first
// use, here through the OptIn list of LocalProviderStatus.
template <>
struct JSONCodec<qm::providerreport::OptInProvider> {
  using T = qm::providerreport::OptInProvider;
  static const FieldSet<T>& Fields() {
    // Built on the first call, and by one thread only even when several arrive together; being
    // local, it does not depend on the order in which other files' statics start. The field sets
    // below follow the same pattern.
    static const FieldSet<T> fields{{"name", &T::Name}, {"onBecause", &T::OnBecause}};
    return fields;
  }
  static Expected<> Decode(const nlohmann::json& v, T& out, DecodeContext& ctx) {
    return Fields().Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const T& v) { return Fields().Encode(v); }
  static void Write(const T& v, std::string& out) { Fields().Write(v, out); }
  static bool IsEmpty(const T&) { return false; }
};

}  // namespace base

namespace qm {

namespace lrs = localruntimeshare;

namespace {

// A path the tool gets inside "<host>:<guest>:<mode>": a ":" would move the
// parts, a relative one could read as an option, a control character
// could end the line it is logged on.
bool safeSharePath(std::string_view path) {
  // This turns away the empty path as well.
  if (!path.starts_with('/')) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would compare below 0x20.
    // The cast keeps folder names with accented letters allowed.
    const auto u = static_cast<unsigned char>(c);
    return c == ':' || u < 0x20 || u == 0x7f;
  });
}

}  // namespace

const base::FieldSet<ProviderStatusRow>& ProviderStatusRow::JSONFields() {
  using T = ProviderStatusRow;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},           {"state", &T::State},   {"default", &T::Default},
      {"namedOnly", &T::NamedOnly}, {"reason", &T::Reason},
  };
  return fields;
}

const base::FieldSet<LocalProviderStatus>& LocalProviderStatus::JSONFields() {
  using T = LocalProviderStatus;
  static const base::FieldSet<T> fields{
      {"source", &T::Source},
      {"providers", &T::Providers},
      {"noProvider", &T::NoProvider},
      {"vmPlatform", &T::VMPlatform},
      {"optIn", &T::OptIn},
      {"optInOff", &T::OptInOff},
      {"runtimeFallback", &T::RuntimeFallback},
  };
  return fields;
}

const base::FieldSet<ProviderStatusReport>& ProviderStatusReport::JSONFields() {
  using T = ProviderStatusReport;
  static const base::FieldSet<T> fields{
      {"daemon", &T::Daemon},
      {"local", &T::Local},
  };
  return fields;
}

ProviderStatusReport ParseProviderStatus(const Result& r) {
  ProviderStatusReport report;
  // A failed run gives the empty report even when its output holds a complete document.
  if (!r.OK()) return report;
  base::Expected<nlohmann::json> doc = base::ParseJSON(r.Output, {.numbers = base::Numbers::kText});
  if (!doc) return report;
  // A field of another type stops the decode there; what was read stays.
  (void)base::DecodeValue(*doc, report);
  return report;
}

std::pair<ProviderStatusReport, Result> ProviderStatus(const base::Context& ctx,
                                                       const Launcher& launcher) {
  // Only an empty optional leads to the tool. Each source gets its own 15 s, so a slow daemon
  // followed by a slow tool can add the two waits together.
  std::optional<Result> r = ReadThroughAPI([&](const std::string& socket) {
    return apiread::ProviderStatus(ctx, socket, providerStatusWait);
  });
  if (!r) r = RunContext(ctx, providerStatusWait, {"status", "-o", "json"}, launcher);
  // The parse has to come before the return, which moves the Result out of r.
  ProviderStatusReport report = ParseProviderStatus(*r);
  return {std::move(report), std::move(*r)};
}

Result StartDaemon(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, daemonStartWait, {"daemon", "start"}, launcher);
}

Result StopDaemon(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, daemonStopWait, {"daemon", "stop"}, launcher);
}

// One command instead of StopDaemon followed by StartDaemon; its 90 s equal the two 45 s waits
// together.
Result RestartDaemon(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, daemonRestartWait, {"daemon", "restart"}, launcher);
}

base::Expected<std::vector<std::string>> createLocalRuntimeArgs(
    const std::optional<lrs::Choice>& shares) {
  std::vector<std::string> args{"local-runtime", "create"};
  // No choice sends no volume flags at all. That differs from a default Choice, which spells out
  // "--standard-volumes all --no-volumes".
  if (!shares) return args;
  // Normalising comes before the check, so the folders checked are the very ones sent. A standard
  // folder added by hand, such as /Users, has by then moved from Added into the standard list.
  const lrs::Choice n = shares->Normalize(lrs::Standard());
  for (const lrs::Folder& f : n.Added) {
    // Both paths end up in the same "host:guest:mode" text, so a ":" in either one would shift the
    // parts.
    for (const std::string& path : {f.HostPath, f.GuestPath}) {
      if (!safeSharePath(path)) {
        return base::Fail("Quarrymint can't share the folder " + base::Quote(path) +
                          ": a shared folder needs a full path without \":\" or control "
                          "characters.");
      }
    }
  }
  args.insert(args.end(), {"--standard-volumes", n.Standard.Flag()});
  // --no-volumes and --volume never appear together: the loop below adds nothing when this line
  // applies. A writable folder /w at /src becomes "--volume /w:/src:rw".
  if (n.Added.empty()) args.emplace_back("--no-volumes");
  for (const lrs::Folder& f : n.Added) args.insert(args.end(), {"--volume", f.Spec()});
  return args;
}

Result CreateLocalRuntime(const base::Context& ctx, const std::optional<lrs::Choice>& shares,
                          const Launcher& launcher) {
  base::Expected<std::vector<std::string>> args = createLocalRuntimeArgs(shares);
  if (!args) {
    Result refused;
    // No process ran, so there is no real exit code; -1 keeps the refusal from looking like a
    // successful 0.
    refused.ExitCode = -1;
    refused.Err = args.error();
    return refused;
  }
  return RunContext(ctx, localRuntimeCreateWait, std::move(*args), launcher);
}

Result DeleteLocalRuntime(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, localRuntimeDeleteWait, {"local-runtime", "delete"}, launcher);
}

Result LocalRuntimeStatus(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, localRuntimeStatusWait, {"local-runtime", "status"}, launcher);
}

Result InstallSSHConfig(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, sshConfigWait, {"ssh-config", "install"}, launcher);
}

Result UninstallSSHConfig(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, sshConfigWait, {"ssh-config", "uninstall"}, launcher);
}

Result Upgrade(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, upgradeBound, {"upgrade"}, launcher);
}

Result CheckClientVersion(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, versionCheckWait, {"version", "--check"}, launcher);
}

}  // namespace qm
