// The Windows services rows and the loop that reads the services.
#include "desktop/internal/bridge/windows_services.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "base/json/record.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"

namespace qm::bridge {

namespace {

constexpr std::chrono::seconds windowsServicesPoll{5};

constexpr std::string_view kUnknownHint = "Windows did not report this service's state.";

// Holds views, so the text must outlive the struct. The functions below pass string literals or
// kUnknownHint, and rowOf copies them into the row's own strings.
struct rowWords {
  std::string_view cls, label, hint;
};

// A stopped VM service is an error here, unlike in hostComputeWords, because local workstations
// can't start without it. A word not listed, the empty one included, falls through to Unknown.
rowWords vmServiceWords(std::string_view word) {
  if (word == "missing") {
    return {"error", "Not installed",
            "Repair Quarrymint from Control Panel > Programs and Features."};
  }
  if (word == "running") return {"running", "Running", ""};
  if (word == "stopped") {
    return {"error", "Not running",
            "Quarrymint can't create or start local HCS workstations until it runs. Repair "
            "Quarrymint from Control Panel > Programs and Features."};
  }
  if (word == "starting") return {"transitive", "Starting", ""};
  if (word == "stopping") return {"transitive", "Stopping", ""};
  return {"stopped", "Unknown", kUnknownHint};
}

// Stopped is a plain state here, not an error: Windows starts this service on demand, so there is
// nothing to repair.
rowWords hostComputeWords(std::string_view word) {
  if (word == "missing") {
    return {"error", "Not installed", "Turn on the Windows feature Virtual Machine Platform."};
  }
  if (word == "running") return {"running", "Running", ""};
  if (word == "stopped") {
    return {"stopped", "Not running", "Windows starts it when a workstation needs it."};
  }
  if (word == "starting") return {"transitive", "Starting", ""};
  if (word == "stopping") return {"transitive", "Stopping", ""};
  return {"stopped", "Unknown", kUnknownHint};
}

WindowsService rowOf(std::string_view name, rowWords w) {
  return {.Name = std::string(name),
          .Class = std::string(w.cls),
          .Label = std::string(w.label),
          .Hint = std::string(w.hint)};
}

}  // namespace

const base::FieldSet<WindowsService>& WindowsService::JSONFields() {
  using T = WindowsService;
  static const base::FieldSet<T> fields{
      {"name", &T::Name},
      {"class", &T::Class},
      {"label", &T::Label},
      {"hint", &T::Hint, base::kOmitEmpty},
      {"note", &T::Note, base::kOmitEmpty},
      {"noteAdvice", &T::NoteAdvice, base::kOmitEmpty},
  };
  return fields;
}

// A reason passes only from an answered read, with the daemon running and the daemon itself as the
// source. With those met, state "unavailable" and reason "no access" give "no access"; state
// "available" gives an empty string.
std::string hcsVerdict::reasonToShow() const {
  if (!answered || !daemonRunning || source != "daemon" || state == "available") return {};
  return reason;
}

std::vector<WindowsService> foldWindowsServices(const winsvc::States& states,
                                                const hcsVerdict& verdict) {
  std::vector<WindowsService> rows = {
      rowOf("Quarrymint VM Service", vmServiceWords(states.VMService.Word)),
      rowOf("HCS (Host Compute Service)", hostComputeWords(states.HostCompute.Word)),
  };
  if (const std::string reason = verdict.reasonToShow(); !reason.empty()) {
    rows[1].Note = "The daemon can't use HCS: " + reason;
    // A restart helps only if the daemon could then find both services usable, so a missing host
    // compute service gets no advice. A stopped one still does, since Windows starts it when
    // needed.
    if (states.VMService.Word == "running" && states.HostCompute.Word != "missing") {
      rows[1].NoteAdvice =
          "The daemon decides whether to use HCS when it starts. If you have fixed this since, "
          "restart the daemon above.";
    }
  }
  return rows;
}

bool App::startWindowsServices() {
  // refreshWindowsServices calls this function without a check of its own, so the loop must not
  // start when the host doesn't provide it.
  if (!host_.WindowsServices) return false;
  return spawn([this] {
    loop([this] { refreshWindowsServices(); },
         [] { return std::chrono::nanoseconds(windowsServicesPoll); });
  });
}

void App::refreshWindowsServices() {
  // Asked before mu_ is taken, so a slow answer from the host doesn't hold up other users of the
  // lock.
  const winsvc::States states = host_.WindowsServices();
  bool moved = false;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    // The first read counts as moved even if it equals the initial value, so it gets logged. Moved
    // and changed can differ: going from one unlisted word to another is logged, but both show as
    // Unknown and nothing is pushed.
    moved = !winServicesRead_ || states != winServices_;
    winServices_ = states;
    winServicesRead_ = true;
    changed = foldWindowsServicesLocked();
  }
  if (moved) {
    base::Logf("windows services: {} is {}, {} is {}{}", "QuarrymintVM", states.VMService.Word,
               "vmcompute", states.HostCompute.Word,
               states.Detail.empty() ? std::string() : " (" + states.Detail + ")");
  }
  if (changed) push();
}

// Take the number before starting the read. If reads 1 and 2 overlap and 2 is applied first,
// applyHCSVerdict drops 1 because 2 >= 1.
std::uint64_t App::beginHCSRead() {
  std::lock_guard lock(mu_);
  return ++hcsReadGen_;
}

// True means the rows changed and the push is left to the caller. False covers both an outdated
// read and a verdict that alters no row.
bool App::applyHCSVerdict(std::uint64_t gen, hcsVerdict verdict) {
  std::lock_guard lock(mu_);
  if (hcsAppliedGen_ >= gen) return false;
  hcsAppliedGen_ = gen;
  hcs_ = std::move(verdict);
  return foldWindowsServicesLocked();
}

bool App::foldWindowsServicesLocked() {
  // Until the services have been read there are no rows to show. A verdict that came earlier stays
  // in hcs_ and is folded in by the first refresh. The caller must hold mu_.
  if (!winServicesRead_) return false;
  std::vector<RawJSON> rows;
  for (const WindowsService& row : foldWindowsServices(winServices_, hcs_)) {
    rows.push_back(RawJSON{base::EncodeJSON(row)});
  }
  if (rows == state_.WindowsServices) return false;
  state_.WindowsServices = std::move(rows);
  return true;
}

}  // namespace qm::bridge
