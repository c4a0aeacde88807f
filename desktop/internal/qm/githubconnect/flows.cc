// The companion tool's connection flows: each run's output lines folded into
// events, with exactly one terminal event at the end whatever happened.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/internal/qm/githubconnect/fold.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/tool_argument.h"
#include "desktop/internal/qm/workstation_actions.h"

namespace qm::githubconnect {
namespace {

using foldFunc = std::optional<Event> (*)(std::string_view);

constexpr std::string_view kInstallUnfinished = "The install did not finish.";
constexpr std::string_view kConnectUnfinished = "The connection did not finish.";
constexpr std::string_view kConnectRefused = "That provider cannot be connected from the app.";

// The message may be empty, which leaves the wording to whoever receives the event.
Event failedWith(std::string_view message) {
  return Event{.Phase = std::string(phase::Failed), .Message = std::string(message)};
}

// Runs args, delivering folded events until the first terminal one, then
// one closing event when the tool ended without any.
void runFlowWith(const base::Context& ctx, std::vector<std::string> args, foldFunc fold,
                 std::string_view unfinished, bool noLocalSentence, const EventFunc& onEvent,
                 const Launcher& launcher) {
  // Shared by the streamed lines and the closing step below, this flag is what limits a run to one
  // terminal event. It is set before onEvent is called, and lines that arrive afterwards are
  // dropped.
  bool ended = false;
  auto deliver = [&](const Event& e) {
    if (ended) return;
    ended = Terminal(e.Phase);
    onEvent(e);
  };
  // Lines are delivered while the tool runs. How the run ended is judged only after this call
  // returns.
  StreamEnd end = RunStream(
      ctx,
      [&](std::string_view line) {
        if (auto e = fold(line)) deliver(*e);
      },
      std::move(args), launcher);
  if (ended) return;
  // Cancellation is checked first, so a run the user stopped closes as cancelled even if stopping
  // it also left an error.
  if (ctx.Err()) {
    deliver(Event{.Phase = std::string(phase::Cancelled)});
  } else if (noLocalSentence) {
    // This comes before the error branch so that the text of a launch error is withheld too, not
    // just the unfinished sentence.
    deliver(failedWith(""));
  } else if (end.Err) {
    // A non-zero exit code alone does not lead here: a tool that exits with 2 and no terminal line
    // gets the unfinished sentence.
    deliver(failedWith(bounded(end.Err->Text())));
  } else {
    deliver(failedWith(unfinished));
  }
}

// A namespace provider is not accepted, since the connect command built below has no place for a
// namespace.
bool connectable(std::string_view kind, std::string_view name) {
  return (kind == kOrgProvider || kind == kGlobalProvider) && ValidName(name);
}

// Kind and name travel as one argument, such as "OrgCredentialProvider/acme". Callers append their
// own options to the end.
std::vector<std::string> connectArgs(std::string_view kind, std::string_view name) {
  return {"userauthorization", "connect", std::string(kind) + "/" + std::string(name), "-o",
          "json", "--no-browser"};
}

}  // namespace

void RunInstall(const base::Context& ctx, const InstallParams& p, const EventFunc& onEvent,
                const Launcher& launcher) {
  // Names are checked before the kind is looked at, and a non-empty namespace is checked even for
  // an organization provider that will not use it. "-bad" is therefore refused with this sentence
  // for either kind.
  if (!ValidName(p.Name) || (!p.Namespace.empty() && !ValidName(p.Namespace))) {
    onEvent(failedWith("That provider's name is not one the app can pass on."));
    return;
  }
  std::vector<std::string> args;
  if (p.Kind == kNamespaceProvider) {
    if (p.Namespace.empty()) {
      onEvent(failedWith("A namespace provider needs its namespace."));
      return;
    }
    args = {"credentialprovider", "install", p.Name, "--namespace", p.Namespace,
            "-o",                 "json",    "--no-open"};
  } else if (p.Kind == kOrgProvider) {
    // The namespace is left out here, so an organization install runs the same command with or
    // without one.
    args = {"orgcredentialprovider", "install", p.Name, "-o", "json", "--no-open"};
  } else {
    onEvent(failedWith("GitHub can only be installed on an organization or namespace provider."));
    return;
  }
  runFlowWith(ctx, std::move(args), foldInstall, kInstallUnfinished, false, onEvent, launcher);
}

void RunConnect(const base::Context& ctx, std::string_view kind, std::string_view name,
                const EventFunc& onEvent, const Launcher& launcher) {
  // An empty origin means that no "--to" is added.
  RunConnectAt(ctx, kind, name, "", onEvent, launcher);
}

void RunConnectAt(const base::Context& ctx, std::string_view kind, std::string_view name,
                  std::string_view origin, const EventFunc& onEvent, const Launcher& launcher) {
  // A control plane's name has no format of its own; it follows "--to", so
  // only what could read as an option or break the line is refused.
  if (!connectable(kind, name) || (!origin.empty() && !SafeToolArgument(origin))) {
    onEvent(failedWith(kConnectRefused));
    return;
  }
  std::vector<std::string> args = connectArgs(kind, name);
  if (!origin.empty()) {
    args.push_back("--to");
    args.push_back(std::string(origin));
  }
  runFlowWith(ctx, std::move(args), foldConnect, kConnectUnfinished, false, onEvent, launcher);
}

void RunMCPConnect(const base::Context& ctx, std::string_view kind, std::string_view name,
                   const EventFunc& onEvent, const Launcher& launcher) {
  if (!connectable(kind, name)) {
    // The refusal carries no sentence, matching the way this flow closes when the tool itself
    // gives no terminal event.
    onEvent(failedWith(""));
    return;
  }
  std::vector<std::string> args = connectArgs(kind, name);
  args.push_back("--require-login");
  // The true argument keeps locally written sentences and launch errors out of the closing event.
  // Messages sent by the tool still pass through.
  runFlowWith(ctx, std::move(args), foldConnect, kConnectUnfinished, true, onEvent, launcher);
}

Result RunDelete(const base::Context& ctx, const WriteGate& gate, const Authorization& a,
                 const Launcher& launcher) {
  if (!ValidName(a.Name)) {
    Result refused;
    // No tool has run at this point, so -1 stands in place of an exit code and Err carries the
    // reason.
    refused.ExitCode = -1;
    refused.Err = base::Error("that row's name is not one the app can pass on");
    return refused;
  }
  // Deletion has no event stream: the caller gets a single Result, and the write gate is handed on
  // to the shared delete action.
  return DeleteUserAuthorization(ctx, gate, a.Origin, a.Namespace, a.Name, launcher);
}

}  // namespace qm::githubconnect
