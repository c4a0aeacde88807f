/*
 * Builds the default Docker socket card from a report and runs the tool commands behind the Docker
 * buttons. The fold first fills the texts that hold in every state, then lets the reported state
 * set the hint and switches. Changes go through RunContext and do not touch a card, so a new state
 * shows only after another report is folded.
 */
#include "desktop/internal/qm/default_socket.h"

#include "base/json/record.h"
#include "desktop/internal/qm/run.h"

namespace qm {

namespace {

constexpr std::string_view kDialog =
    "The dialog may ask you to allow a script started by \u201cqm\u201d. It may also say that "
    "Apple could not verify the script is free of malware. The script is part of Quarrymint.";

// Ends the enable and disable notes alike, so both announce the password dialog before it appears.
std::string asksNext() {
  return "macOS asks for an administrator password next. " + std::string(kDialog) +
         " If you cancel, nothing changes.";
}

}  // namespace

const base::FieldSet<DefaultSocket>& DefaultSocket::JSONFields() {
  using T = DefaultSocket;
  // Built once, on the first call. The order of the entries is the order of the keys in the
  // encoded JSON.
  static const base::FieldSet<T> fields{
      {"known", &T::Known},
      {"on", &T::On},
      {"canChange", &T::CanChange},
      {"label", &T::Label},
      {"hint", &T::Hint},
      {"enableNote", &T::EnableNote},
      {"disableNote", &T::DisableNote},
      {"waiting", &T::Waiting},
      {"removeJob", &T::RemoveJob},
      {"removeJobLabel", &T::RemoveJobLabel},
      {"description", &T::Description},
  };
  return fields;
}

std::string DefaultSocket::Line(bool busy) const { return busy ? Waiting : Hint; }

DefaultSocket FoldDefaultSocket(const base::Expected<defaultsocket::Report>& report) {
  // The error is tested before the path is read. With an error or an empty path the usual Docker
  // path stands in, so the texts below have a path to name.
  const std::string path =
      report && !report->Path.empty() ? report->Path : std::string("/var/run/docker.sock");
  DefaultSocket card{
      .Label = "Let tools find Docker at " + path,
      .EnableNote = "Quarrymint will link " + path +
                    " to your local runtime, and add a startup job that recreates the link after "
                    "each restart. " +
                    asksNext(),
      .DisableNote =
          "Quarrymint will remove the " + path + " link and its startup job. " + asksNext(),
      .Waiting = "Waiting for you to answer the macOS password dialog.",
      .RemoveJobLabel = "Remove Quarrymint's startup job",
  };
  // Returns with Known, On and CanChange still false, so a failed read offers no switch but keeps
  // its label and notes.
  if (!report || report->State.empty()) {
    card.Hint = "We couldn't read this setting, so nothing has been changed.";
    return card;
  }
  // What holds for a state that was read; the branches below take back what does not fit.
  card.Known = true;
  card.On = report->Enabled;
  card.CanChange = true;
  const std::string& state = report->State;
  if (state == "live") {
    card.Hint = "On. Tools that use " + path + " reach your local runtime.";
  } else if (state == "stopped") {
    // Has to come before the plain "taken" branch, which would otherwise match and hide the
    // leftover job.
    card.Hint = "On. Tools that use " + path + " reach your local runtime while it runs.";
  } else if (state == "taken" && report->JobInstalled) {
    card.CanChange = false;
    card.RemoveJob = true;
    card.Hint = path + " is " + report->Holder +
                ". Quarrymint's startup job is still installed, and at the next restart it can "
                "link the path to your local runtime first.";
    // Replaces the general note, which promises to remove the link: here the path belongs to
    // another holder and only the job is sure to go.
    card.DisableNote = "Quarrymint will remove its startup job, so a restart no longer links " +
                       path + " to your local runtime. " + path +
                       " stays as it is unless it is a link Quarrymint made. " + asksNext();
  } else if (state == "taken") {
    card.CanChange = false;
    card.Hint = path + " is " + report->Holder + ", so Quarrymint leaves it alone.";
  } else if (state == "unsupported") {
    card.Known = false;
    card.CanChange = false;
    // Reached by states not named above, such as "off". A link or a job alone is half of the
    // set-up, so turning the switch on completes it.
    card.Hint = "This setting exists on macOS only.";
  } else if (report->LinkOurs || report->JobInstalled) {
    card.Hint = "Partly set up. Turn this on to finish.";
  } else {
    card.Hint = "Some tools look for Docker only at " + path +
                ". This links that path to your local runtime.";
  }
  return card;
}

bool OffersDefaultSocket(std::string_view goos) { return goos == "darwin"; }

Result SetDefaultSocket(const base::Context& ctx, bool on, const Launcher& launcher) {
  // The wait of 600 seconds has to cover the time the user takes to answer the password dialog.
  return RunContext(ctx, kSetDefaultSocketWait,
                    {"local-runtime", "default-socket", on ? "enable" : "disable"}, launcher);
}

Result RepairDocker(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, kRepairDockerWait, {"local-runtime", "repair-docker"}, launcher);
}

Result UseDockerContext(const base::Context& ctx, const Launcher& launcher) {
  return RunContext(ctx, kUseDockerContextWait, {"local-runtime", "use-docker-context"}, launcher);
}

}  // namespace qm
