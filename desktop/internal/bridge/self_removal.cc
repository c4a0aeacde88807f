// The runtime shares calls and self removal.
//
// A removal starts only for the plan the user was shown last: the hash of
// each kind's last shown plan is kept, and the tool refuses a plan that
// changed since.
#include <fmt/format.h>

#include <mutex>

#include "base/gotext/quote.h"
#include "base/json/record.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/qm/host_commands.h"

namespace qm::bridge {

namespace {

namespace lrs = localruntimeshare;

// Each kind gets its own busy mark: kind "x" gives "selfRemoval:x", so reading one kind's plan
// leaves another kind's mark alone.
std::string selfRemovalBusy(std::string_view kind) { return "selfRemoval:" + std::string(kind); }

// The page's share draft in argument 0.
base::Expected<qm::ShareDraft> shareDraftArg(const Args& args, std::string_view missing) {
  // A missing argument and a JSON null are refused alike, with the caller's own sentence. A draft
  // that is present but does not decode passes on the decoder's error instead.
  if (args.size() == 0 || args.at(0).is_null()) return base::Fail(std::string(missing));
  qm::ShareDraft draft;
  if (base::Expected<> decoded = base::DecodeValue(args.at(0), draft); !decoded) {
    return std::unexpected(decoded.error());
  }
  return draft;
}

base::Error unknownPlan(std::string_view kind) {
  return base::Error(fmt::format("unknown plan {}", base::Quote(kind)));
}

}  // namespace

// Runs with mu_ held. The split fills legacy as an out-parameter, and that row stands in only when
// the split returns no runtime row. row may then point into legacy, which therefore has to live
// until the fold is done.
void App::foldRuntimeSharesLocked() {
  std::optional<qm::Workstation> legacy;
  const qm::Workstation* row = splitFleetRuntimeLocked(legacy).second;
  if (row == nullptr && legacy) row = &*legacy;
  std::optional<qm::RuntimeShares> panel =
      qm::FoldRuntimeShares(goos_, row, state_.LocalProvider.Provider, runtimeReach_);
  // With no panel the state gets an empty RawJSON, so the panel of an earlier fold does not stay
  // on the page.
  state_.RuntimeShares = panel ? RawJSON{base::EncodeJSON(*panel)} : RawJSON{};
}

std::optional<lrs::Choice> App::createShareChoice(const Args& args) {
  if (args.size() == 0 || args.at(0).is_null()) return std::nullopt;
  qm::ShareDraft draft;
  if (base::Expected<> decoded = base::DecodeValue(args.at(0), draft); !decoded) {
    // A draft that does not decode is logged and then treated like no draft at all, so the caller
    // sees nullopt in both cases.
    base::Logf("bridge createLocalRuntime: the shared folders the page sent do not decode: {}",
               decoded.error().Text());
    return std::nullopt;
  }
  bool hasRuntime = false;
  {
    std::lock_guard lock(mu_);
    hasRuntime = state_.LocalRuntime.has_value();
  }
  lrs::Choice choice = draft.Choice().Normalize(lrs::Standard());
  // The comparison needs the normalized choice. Standard.All set with nothing in Added is no
  // difference and gives nullopt; the same choice with one added folder is returned, provided no
  // local runtime exists yet.
  const bool differs = !choice.Standard.All || !choice.Added.empty();
  if (hasRuntime || !differs) return std::nullopt;
  return choice;
}

base::Expected<qm::ShareEdit> App::foldLocalRuntimeShares(const Args& args) {
  base::Expected<qm::ShareDraft> draft = shareDraftArg(args, "no shared folders to fold");
  if (!draft) return std::unexpected(draft.error());
  return qm::FoldShareDraft(*draft);
}

base::Expected<std::vector<qm::RuntimeShareFolder>> App::chooseRuntimeShareFolders() {
  if (!host_.ChooseOpen) return base::Fail("this app cannot open the folder panel");
  base::Expected<std::vector<std::string>> paths = host_.ChooseOpen(true);
  if (!paths) return std::unexpected(paths.error());
  std::vector<qm::RuntimeShareFolder> rows;
  for (const std::string& p : *paths) {
    // The folder keeps its path on both sides: a chosen /data/x gets /data/x as HostPath and as
    // GuestPath, and starts out writable.
    rows.push_back(qm::RuntimeShareFolderOf({.HostPath = p, .GuestPath = p, .Writable = true}));
  }
  return rows;
}

base::Expected<> App::applyLocalRuntimeShares(const Args& args) {
  base::Expected<qm::ShareDraft> draft = shareDraftArg(args, "no shared folders to apply");
  if (!draft) return std::unexpected(draft.error());
  // The draft is decoded first, so a bad argument never leaves a verb begun. When the verb cannot
  // begin, the call still answers without an error and spawns nothing; the outcome of a spawned
  // one goes through finishRuntimeVerb, not through this return value.
  if (!beginRuntimeVerb()) return {};
  spawnAction("applyLocalRuntimeShares", [this, choice = draft->Choice()] {
    finishRuntimeVerb(qm::CreateLocalRuntime(ctx_, choice), "Couldn't change the shared folders");
  });
  return {};
}

base::Expected<qm::SelfRemovalDialog> App::selfRemovalPlan(const std::string& kind) {
  if (!qm::ParseSelfRemovalKind(kind)) return std::unexpected(unknownPlan(kind));
  const std::string busy = selfRemovalBusy(kind);
  setBusy(busy, true);
  base::Expected<qm::SelfRemovalDialog> dialog = qm::ReadSelfRemovalPlan(ctx_, kind, goos_);
  setBusy(busy, false);
  if (!dialog) {
    base::Logf("bridge: the {} plan could not be read: {}", kind, dialog.error().Text());
    return base::Fail("the plan could not be read", dialog.error());
  }
  std::lock_guard lock(mu_);
  // Each successful read replaces the kind's hash, so only the latest plan can be confirmed. A
  // failed read returned above and leaves the earlier hash in place.
  selfPlans_[kind] = dialog->Hash;
  return dialog;
}

base::Expected<> App::startSelfRemoval(const std::string& kind, const std::string& hash) {
  if (!qm::ParseSelfRemovalKind(kind)) return std::unexpected(unknownPlan(kind));
  {
    // The checks and the setting of selfStarting_ share one lock, so two calls cannot both pass.
    // If the plan read first had hash "a1" and a later read gave "b2", a start with "a1" is
    // refused here.
    std::lock_guard lock(mu_);
    if (quitting_) return base::Fail("the app is quitting");
    if (selfStarting_) return base::Fail("a start is already under way");
    auto shown = selfPlans_.find(kind);
    if (hash.empty() || shown == selfPlans_.end() || shown->second != hash) {
      return base::Fail(
          "this is not the plan Quarrymint showed last. Close this and open it again to see the "
          "current plan");
    }
    selfStarting_ = true;
  }
  if (base::Expected<> started = qm::StartSelfRemoval(host_.StartDetached, kind, hash); !started) {
    {
      std::lock_guard lock(mu_);
      // Only a failed start clears the flag, which lets the user try again. After a successful one
      // it stays set, so no second process is started while the app quits.
      selfStarting_ = false;
    }
    base::Logf("bridge: the confirmed {} did not start: {}", kind, started.error().Text());
    return base::Fail("this could not start, so nothing changed", started.error());
  }
  base::Logf(
      "bridge: started the confirmed {} as its own process; quitting so it can remove what this "
      "app holds open",
      kind);
  quit();
  return {};
}

}  // namespace qm::bridge
