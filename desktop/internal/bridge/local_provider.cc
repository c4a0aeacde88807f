// The local provider watch, its fold and the VM platform step.
#include "desktop/internal/bridge/local_provider.h"

#include <cctype>
#include <chrono>
#include <mutex>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/run.h"
#include "internal/statusview/providerreport/providerreport.h"

namespace qm::bridge {

namespace {

// Polls the tool's provider report and folds it into the local provider notice, the HCS verdict
// and the Virtual Machine Platform step. watchLocalProvider drives refreshLocalProvider, and each
// read's result sets the wait before the next one. enableLocalWorkstations and restartWindows work
// on the same platform step: they share one busy key, run their slow command without holding mu_,
// then store the outcome and fold the step again. A restart is allowed only while that step folds
// to restartPending.
constexpr std::chrono::seconds localProviderFastWait{5};
constexpr int localProviderFastReads = 12;
constexpr std::chrono::seconds localProviderSteadyWait{30};
constexpr std::chrono::seconds restartWait{120};

constexpr std::string_view kVMPlatformBusy = "vmPlatform";
constexpr std::string_view kNamedOnlyTitle = "New local workstations must name their provider";
constexpr std::string_view kUnavailable = "Local workstations aren't available";

// The first 12 unknown reads in a row are each followed by 5 s, about a minute in all. Both a
// known verdict (0) and a 13th unknown read get 30 s, so a computer that stays unknown isn't
// polled fast for good.
std::chrono::nanoseconds localProviderWait(int unknownInARow) {
  if (unknownInARow >= 1 && unknownInARow <= localProviderFastReads) return localProviderFastWait;
  return localProviderSteadyWait;
}

// The HCS row's facts: the last row named "hcs".
hcsVerdict hcsVerdictOf(bool ok, const qm::ProviderStatusReport& report) {
  hcsVerdict v{
      .answered = ok, .daemonRunning = report.Daemon.Running, .source = report.Local.Source};
  for (const qm::ProviderStatusRow& row : report.Local.Providers) {
    if (row.Name != "hcs") continue;
    v.state = row.State;
    v.reason = row.Reason;
  }
  return v;
}

}  // namespace

LocalProviderNotice foldLocalProvider(const qm::ProviderStatusReport& report) {
  const qm::LocalProviderStatus& local = report.Local;
  if (local.Source != "daemon" || !report.Daemon.Running) return {.Verdict = "unknown"};
  std::string chosen;
  // The loop runs to the end, so if several rows are marked Default the last one names the
  // provider.
  for (const qm::ProviderStatusRow& row : local.Providers) {
    if (row.Default) chosen = row.Name;
  }
  if (!chosen.empty()) return {.Verdict = "ok", .Provider = chosen};
  // Has to come before the plain NoProvider case, which would also match and block creation. With
  // NoProvider set and a RuntimeFallback of "x", the verdict is namedOnly with Provider "x", not
  // none.
  if (local.NoProvider && !local.RuntimeFallback.empty()) {
    return {.Verdict = "namedOnly",
            .Title = std::string(kNamedOnlyTitle),
            .Text = providerreport::OptInOffRemedy(local.OptInOff),
            .Class = "warn",
            .Provider = local.RuntimeFallback};
  }
  if (local.NoProvider) {
    std::string text = providerreport::OptInOffRemedy(local.OptInOff);
    if (text.empty()) text = kNoLocalProviderText;
    return {.Verdict = "none",
            .Title = std::string(kUnavailable),
            .Text = std::move(text),
            .LocalUnavailable = true,
            .Class = "error",
            .CreateBlocked = std::string(kUnavailable)};
  }
  if (!local.OptIn.empty()) {
    return {.Verdict = "namedOnly",
            .Title = std::string(kNamedOnlyTitle),
            .Text = providerreport::OptInRemedy(local.OptIn),
            .Class = "warn"};
  }
  return {.Verdict = "unknown"};
}

std::string macNoneText(const qm::ProviderStatusReport& report) {
  for (const qm::ProviderStatusRow& row : report.Local.Providers) {
    // A "vz" row with a blank reason is passed over rather than ending the search, so a later one
    // can still supply the text.
    if (row.Name != "vz") continue;
    const std::string_view reason = base::TrimSpace(row.Reason);
    if (reason.empty()) continue;
    return "Local workstations can't run on this Mac. " + std::string(reason);
  }
  return {};
}

std::string windowsRequirementsURL(std::string_view docsRoot) {
  std::string_view root = base::TrimSpace(docsRoot);
  while (root.ends_with('/')) root.remove_suffix(1);
  // Tested after the slashes are cut, so a root of "/" gives an empty result too, not a bare path.
  // A root of "docs//" becomes "docs/getting-started/...".
  if (root.empty()) return {};
  return std::string(root) + "/getting-started/installation-windows/#requirements";
}

void App::watchLocalProvider() {
  int unknownInARow = 0;
  for (;;) {
    // A held sign-in, a failed read and an unknown verdict all lengthen the run; one known verdict
    // sets it back to 0.
    unknownInARow = refreshLocalProvider() ? 0 : unknownInARow + 1;
    const std::chrono::nanoseconds wait = localProviderWait(unknownInARow);
    // When providerWait_ is set it replaces the real wait. Either one ends the loop by returning
    // false.
    const bool more = providerWait_ ? providerWait_(wait) : stop_.Wait(wait);
    if (!more) return;
  }
}

bool App::refreshLocalProvider() {
  if (managedSignInHeld()) return false;
  // Taken before the report is read, so the verdict is applied under the generation in which its
  // read began.
  const std::uint64_t hcsGen = beginHCSRead();
  auto [report, read] = qm::ProviderStatus(ctx_);
  const bool ok = read.OK();
  // Runs for a failed read as well, with answered false, so it has to stay above the early return.
  const bool servicesMoved = applyHCSVerdict(hcsGen, hcsVerdictOf(ok, report));
  if (!ok) {
    if (servicesMoved) push();
    return false;
  }

  LocalProviderNotice notice = foldLocalProvider(report);
  // Only the general sentence gives way to the Mac's own reason; an opt-in remedy chosen by the
  // fold is kept.
  if (goos_ == "darwin" && notice.Verdict == "none" && notice.Text == kNoLocalProviderText) {
    if (std::string mac = macNoneText(report); !mac.empty()) notice.Text = std::move(mac);
  }
  if (goos_ == "windows" && notice.Verdict == "none") {
    notice.DocsLabel = "Windows requirements";
    {
      // While the verdict stays "none", the address already shown is reused, so the tool isn't
      // asked for the docs root on each read. If that command failed earlier the address is still
      // empty, and this read asks again, with the lock released.
      std::lock_guard lock(mu_);
      const LocalProviderNotice& shown = state_.LocalProvider;
      if (shown.Verdict == notice.Verdict) notice.DocsURL = shown.DocsURL;
    }
    if (notice.DocsURL.empty()) {
      if (const qm::Result docs = qm::DocsURL(ctx_); docs.OK()) {
        notice.DocsURL = windowsRequirementsURL(docs.Output);
      }
    }
  }

  const bool known = notice.Verdict != "unknown";
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    // A known notice is never replaced by "unknown": the daemon being down
    // says nothing new about the providers.
    const std::string& shownVerdict = state_.LocalProvider.Verdict;
    const bool keep = !known && !shownVerdict.empty() && shownVerdict != "unknown";
    if (!keep && notice != state_.LocalProvider) {
      state_.LocalProvider = std::move(notice);
      changed = true;
    }
    // A report without a platform value leaves the last one in place, and the step is folded from
    // that.
    if (!report.Local.VMPlatform.empty()) vmPlatformRead_ = report.Local.VMPlatform;
    RawJSON step{base::EncodeJSON(foldVMPlatformLocked())};
    if (step != state_.VMPlatform) {
      state_.VMPlatform = std::move(step);
      changed = true;
    }
    if (changed) foldRuntimeSharesLocked();
  }
  if (changed || servicesMoved) push();
  // Tells about this read, not about the notice shown: when an older known notice was kept, the
  // result is still false and the watch counts an unknown read.
  return known;
}

qm::VMPlatformStep App::foldVMPlatformLocked() const {
  return qm::FoldVMPlatform(goos_, vmPlatformRead_, vmPlatformEnabled_, vmPlatformErr_);
}

// Tests and sets the busy key under one hold of mu_, so of two overlapping calls only one gets
// true. The caller that gets true has to clear the key itself on each path where the app goes on.
bool App::claimVMPlatform() {
  {
    std::lock_guard lock(mu_);
    if (state_.Busy && state_.Busy->contains(std::string(kVMPlatformBusy))) return false;
    setBusyLocked(std::string(kVMPlatformBusy), true);
  }
  push();
  return true;
}

namespace {

const base::Error errUnderWay{
    "turning on Virtual Machine Platform, or restarting Windows, is already under way"};

}  // namespace

base::Expected<> App::enableLocalWorkstations() {
  if (goos_ != "windows") return base::Fail("turning on Virtual Machine Platform needs Windows");
  if (!claimVMPlatform()) return std::unexpected(errUnderWay);
  auto [platform, r] = qm::EnableLocalWorkstations(ctx_);
  {
    std::lock_guard lock(mu_);
    // A failure records its text and leaves vmPlatformEnabled_ as it was. A success that names no
    // platform state counts as "restartPending", which is what restartWindows looks for.
    if (!r.OK()) {
      vmPlatformErr_ = qm::EnableFailure(r);
    } else {
      vmPlatformEnabled_ = platform.empty() ? "restartPending" : platform;
      vmPlatformErr_.clear();
    }
    state_.VMPlatform = RawJSON{base::EncodeJSON(foldVMPlatformLocked())};
  }
  setBusy(std::string(kVMPlatformBusy), false);
  if (!r.OK()) return base::Fail(r.Reason());
  return {};
}

base::Expected<> App::restartWindows() {
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    // Folds the step afresh from the stored fields rather than parsing the JSON in state_.
    pending = foldVMPlatformLocked().State == "restartPending";
  }
  if (!host_.RestartWindows || !pending) {
    return base::Fail(
        "this app restarts Windows only to finish turning on Virtual Machine Platform");
  }
  if (!claimVMPlatform()) return std::unexpected(errUnderWay);
  if (base::Expected<> restarted = host_.RestartWindows(); !restarted) {
    // The step shows the error as a sentence: "access denied" becomes "Access denied." The caller
    // still gets the error unchanged.
    std::string text = restarted.error().Text();
    if (text.empty()) {
      text = "Windows did not restart.";
    } else {
      // The cast to unsigned char is needed because toupper is undefined for negative char values,
      // such as the bytes of non-ASCII text.
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      text += ".";
    }
    {
      std::lock_guard lock(mu_);
      vmPlatformErr_ = std::move(text);
      state_.VMPlatform = RawJSON{base::EncodeJSON(foldVMPlatformLocked())};
    }
    setBusy(std::string(kVMPlatformBusy), false);
    return restarted;
  }
  // A host wait of zero or less means unset and gives 120 s. The busy key stays claimed during the
  // wait, so no second restart or enable can start while Windows is going down.
  const std::chrono::nanoseconds wait =
      host_.RestartWait > std::chrono::nanoseconds::zero() ? host_.RestartWait : restartWait;
  // Windows going down ends the App; a wait that runs out means it did not.
  if (ctx_.Wait(wait)) setBusy(std::string(kVMPlatformBusy), false);
  return {};
}

}  // namespace qm::bridge
