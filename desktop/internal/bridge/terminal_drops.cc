// Files dropped or pasted onto the terminal pane shown: copied through the
// drop table, uploaded by the tool to the session's workstation, and the
// text naming them handed back for the page to paste.
//
// The table's and each drop's mutexes are never taken under mu_, and mu_
// is never held across the tool run, the file work or a push. A drop being
// uploaded has left the table, so neither the sweeper nor a late chunk can
// touch its copy; every road that ends a drop removes its copy.
#include <utility>

#include "base/json/record.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/terminal_upload.h"

namespace qm::bridge {

namespace {

const base::Error errPaneNotAttached{"the pane is not attached"};
// Answered whenever the table doesn't hold the id, so a drop that was finished, swept or taken by
// another call looks the same to the page as an id that never existed.
const base::Error errNoSuchDrop{"no such drop"};
const base::Error errShuttingDown{"the app is shutting down"};

// Wraps a sentence meant for the user as a Refusal, so the page receives those words as the call's
// error.
std::unexpected<base::Error> refuse(std::string why) {
  return std::unexpected(terminaldrop::Refusal{std::move(why)}.Err());
}

// Fills the reason into the first "%s"; words without one come back unchanged. The replacement
// goes by position and runs once, so a "%s" or other percent sign inside the tool's own reason is
// left as text.
std::string failedWords(std::string words, const std::string& reason) {
  if (std::size_t at = words.find("%s"); at != std::string::npos) {
    words.replace(at, 2, reason);
  }
  return words;
}

}  // namespace

const base::FieldSet<TerminalDropState>& TerminalDropState::JSONFields() {
  using S = TerminalDropState;
  static const base::FieldSet<S> fields{
      {"id", &S::ID}, {"pane", &S::Pane}, {"phase", &S::Phase}, {"sentence", &S::Sentence}};
  return fields;
}

const base::FieldSet<App::terminalDropReply>& App::terminalDropReply::JSONFields() {
  using R = terminalDropReply;
  // An empty paste is left out of the reply altogether.
  static const base::FieldSet<R> fields{{"paste", &R::paste, base::kOmitEmpty}};
  return fields;
}

// REQUIRES: mu_ is held. The relay and the pane must both match, since one relay can show another
// pane later, and a shown entry that is closed counts as not shown.
bool App::terminalDropShownLocked(std::uint64_t relay, const std::string& pane) const {
  return terminalShown_ && !terminalShown_->closed && terminalShown_->id == relay &&
         terminalShown_->pane == pane;
}

// Takes mu_ itself, so it must not be called with mu_ held. Being shown is not enough: the relay
// must also be connected. A local pane still yields a target, with Local set, and it is the
// table's Begin that refuses it with its own sentence. The target holds the answer as of this call
// only, which is why terminalDropEnd asks again.
std::optional<terminaldrop::Target> App::terminalDropTarget(std::uint64_t relay,
                                                            const std::string& pane) {
  std::lock_guard lock(mu_);
  if (!terminalDropShownLocked(relay, pane)) return std::nullopt;
  if (!terminalPane_ || terminalPane_->ID != relay || terminalPane_->Phase != "connected") {
    return std::nullopt;
  }
  const TerminalKey& key = terminalShown_->key;
  return terminaldrop::Target{.Relay = relay,
                              .Pane = pane,
                              .Namespace = key.Namespace,
                              .Session = key.Name,
                              .Local = key.Local};
}

base::Expected<std::string> App::terminalDropBegin(std::uint64_t relay, const std::string& pane,
                                                   const terminaldrop::Manifest& manifest,
                                                   std::optional<base::Context> admission) {
  base::Context ctx;
  {
    std::lock_guard lock(mu_);
    ctx = terminalAdmissionLocked(admission);
  }
  // Asked before the pane is looked up, so a page whose route has gone hears that rather than that
  // its pane is not attached.
  if (ctx.Done()) return base::Fail(errTerminalsHidden);
  std::optional<terminaldrop::Target> target = terminalDropTarget(relay, pane);
  if (!target) return base::Fail(errPaneNotAttached);

  base::Expected<terminaldrop::Table::Begun> begun = drops_.Begin(ctx, *target, manifest);
  if (ctx.Done()) {
    // Filed just as the route went: the drop is ours to take back, and a
    // sweeper it was to start must not be left marked as running.
    if (begun) {
      // Take may find nothing when a clean-up got there first; whoever takes the drop out removes
      // its copy, so the removal isn't done twice.
      if (std::shared_ptr<terminaldrop::Drop> d = drops_.Take(begun->id)) removeTerminalDrop(d);
      if (begun->startSweep) drops_.SweepRefused();
    }
    return base::Fail(errTerminalsHidden);
  }
  if (!begun) {
    // A refusal explains itself to the user. Other errors are shown only as a general sentence, so
    // their cause goes to the log: "../escape" is logged as a path with a . or .. part, while the
    // page reads that the path will not be written.
    if (!begun.error().Is(terminaldrop::ErrRefusal)) {
      base::Logf("terminal drop: refused the page's list: {}", begun.error().Text());
    }
    const std::string sentence = terminaldrop::Sentence(begun.error());
    bool shown = false;
    {
      std::lock_guard lock(mu_);
      // mu_ was free while the table worked, so the route and the pane are checked again; a
      // failure must not appear over a pane the user has since switched to. The call itself is
      // refused either way.
      if (!ctx.Done() && terminalDropShownLocked(relay, pane)) {
        setTerminalDropLocked({.ID = relay, .Pane = pane, .Phase = "failed", .Sentence = sentence});
        shown = true;
      }
    }
    if (shown) push();
    return refuse(sentence);
  }
  return finishTerminalDropBegin(ctx, relay, pane, *begun, manifest.Words());
}

base::Expected<std::string> App::finishTerminalDropBegin(const base::Context& admission,
                                                         std::uint64_t relay,
                                                         const std::string& pane,
                                                         const terminaldrop::Table::Begun& begun,
                                                         const terminaldrop::Words& words) {
  // The drop stays in the table when the app is closing; Close removes it.
  if (begun.startSweep && !spawn([this] { sweepTerminalDrops(); })) {
    drops_.SweepRefused();
    return base::Fail(errShuttingDown);
  }
  bool shown = false;
  {
    std::lock_guard lock(mu_);
    // The check and the write share one hold of mu_, so the route can't be hidden between them and
    // leave an uploading state behind.
    if (!admission.Done() && terminalDropShownLocked(relay, pane)) {
      setTerminalDropLocked(
          {.ID = relay, .Pane = pane, .Phase = "uploading", .Sentence = words.Uploading});
      shown = true;
    }
  }
  if (shown) {
    push();
    return begun.id;
  }
  // The page gets no id here, so it could never end this drop; it is taken back at once instead of
  // waiting for the sweeper. A changed pane gets the same answer as a hidden route.
  if (std::shared_ptr<terminaldrop::Drop> d = drops_.Take(begun.id)) removeTerminalDrop(d);
  return base::Fail(errTerminalsHidden);
}

// Get leaves the drop in the table for the next chunk. A failed write ends the whole drop, not
// just the one file, because an upload with a gap in it is worth nothing.
base::Expected<> App::terminalDropChunk(const std::string& id, int index, std::int64_t offset,
                                        std::string_view chunk) {
  std::shared_ptr<terminaldrop::Drop> d = drops_.Get(id);
  if (!d) return base::Fail(errNoSuchDrop);
  base::Expected<> written = d->Write(index, offset, chunk);
  if (written) return {};
  // Another call has ended this drop and reports on it, so neither the log nor the state is
  // touched here.
  if (written.error().Is(terminaldrop::ErrGone)) return std::unexpected(written.error());
  base::Logf("terminal drop: refused a chunk: {}", written.error().Text());
  // Only the call that takes the drop out of the table may remove its copy:
  // one that an end call took already may be uploading right now.
  if (!drops_.Drop(id, d)) return base::Fail(terminaldrop::ErrGone);
  removeTerminalDrop(d);
  const std::string words = d->Words().Copy;
  setTerminalDrop(d->Relay, d->Pane, "failed", words);
  return refuse(words);
}

// Taking the drop out first makes this call its one owner: a second end or a late chunk finds no
// such drop. The pane is checked both before and after the tool runs, because mu_ is free during
// the upload and the pane can change meanwhile.
base::Expected<App::terminalDropReply> App::terminalDropEnd(
    const std::string& id, std::optional<base::Context> admission) {
  std::shared_ptr<terminaldrop::Drop> d = drops_.Take(id);
  if (!d) return base::Fail(errNoSuchDrop);
  // Covers the returns below, successful or not, and runs only after the tool has finished reading
  // the files. The captured pointer keeps the drop alive until then.
  base::Defer removeCopy([this, d] { removeTerminalDrop(d); });
  base::Context ctx;
  {
    std::lock_guard lock(mu_);
    ctx = terminalAdmissionLocked(admission);
  }
  const terminaldrop::Words words = d->Words();
  // The page is told twice, through the pushed state and through this call's answer. When the pane
  // has changed, setTerminalDrop skips the first and the answer alone carries the sentence.
  const auto fail = [&](const std::string& sentence) -> std::unexpected<base::Error> {
    setTerminalDrop(d->Relay, d->Pane, "failed", sentence);
    return refuse(sentence);
  };
  if (!d->Finish()) return fail(words.Copy);
  if (!terminalDropTarget(d->Relay, d->Pane)) return fail(words.Moved);
  auto [reply, result] = terminalUpload(ctx, d->Namespace, d->Session, d->Items());
  if (!result.OK()) return fail(failedWords(words.Failed, result.Reason()));
  // By now the files are on the workstation, so the words differ from those used before the
  // upload, and no paste text is returned that could land in the wrong pane.
  if (!terminalDropTarget(d->Relay, d->Pane)) return fail(words.NotPasted);
  clearTerminalDrop(d->Relay, d->Pane);
  return terminalDropReply{.paste = std::move(reply.Paste)};
}

// The page reports here that it could not paste the text it was given. A negative count is treated
// as 0; the count and the pasted flag choose the wording, so true with 1 speaks of "the pasted
// image".
void App::terminalDropNotPasted(std::uint64_t relay, const std::string& pane, bool pasted,
                                std::int64_t files) {
  const std::size_t n = files > 0 ? static_cast<std::size_t>(files) : 0;
  setTerminalDrop(relay, pane, "failed", terminaldrop::WordsFor(pasted, n).NotPasted);
}

std::pair<TerminalUploadReply, qm::Result> App::terminalUpload(
    const base::Context& ctx, const std::string& ns, const std::string& session,
    const std::vector<std::string>& paths) {
  // A function set on the host takes the place of the real tool run.
  if (host_.TerminalUpload) return host_.TerminalUpload(ctx, ns, session, paths);
  return qm::TerminalUpload(ctx, ns, session, paths);
}

// REQUIRES: mu_ is held. The drop is kept twice, encoded for the page and decoded for comparing
// relay and pane; it is encoded first because the move empties it.
void App::setTerminalDropLocked(TerminalDropState drop) {
  state_.TerminalDrop = RawJSON{base::EncodeJSON(drop)};
  terminalDrop_ = std::move(drop);
}

// REQUIRES: mu_ is held. Returns whether there was anything to clear, which lets the caller skip a
// needless push.
bool App::clearTerminalDropLocked() {
  const bool had = terminalDrop_.has_value() || !state_.TerminalDrop.IsEmpty();
  terminalDrop_.reset();
  state_.TerminalDrop = RawJSON{};
  return had;
}

void App::setTerminalDrop(std::uint64_t relay, const std::string& pane, const std::string& phase,
                          const std::string& sentence) {
  {
    std::lock_guard lock(mu_);
    // Hiding the route has cleared the state; an upload that fails afterwards must not bring it
    // back.
    if (!state_.Routes.Terminals) return;
    if (terminalShown_) {
      if (!terminalDropShownLocked(relay, pane)) return;
    } else if (!terminalDrop_ || terminalDrop_->ID != relay || terminalDrop_->Pane != pane) {
      // A failure reported after its pane closed still replaces the state
      // the user sees, but never one about another pane.
      return;
    }
    setTerminalDropLocked({.ID = relay, .Pane = pane, .Phase = phase, .Sentence = sentence});
  }
  push();
}

void App::clearTerminalDrop(std::uint64_t relay, const std::string& pane) {
  {
    std::lock_guard lock(mu_);
    // A drop that ends late must not wipe the state of one since begun on another pane.
    if (!terminalDrop_ || terminalDrop_->ID != relay || terminalDrop_->Pane != pane) return;
    clearTerminalDropLocked();
  }
  push();
}

void App::clearTerminalDropState() {
  bool had;
  {
    std::lock_guard lock(mu_);
    had = clearTerminalDropLocked();
  }
  if (had) push();
}

void App::removeTerminalDrop(const std::shared_ptr<terminaldrop::Drop>& d) {
  if (base::Expected<> removed = d->Remove(); !removed) {
    base::Logf("terminal drop: could not remove its temporary copy: {}", removed.error().Text());
  }
}

void App::removeTerminalDrops() {
  if (base::Expected<> removed = drops_.RemoveAll(); !removed) {
    base::Logf("terminal drop: could not remove a temporary copy: {}", removed.error().Text());
  }
}

// Runs as its own task until the app stops or the table reports itself empty; the next Begin then
// asks for a new sweeper through startSweep. The copy is removed before the failure is pushed, so
// a page that reads the sentence can count on the removal having been tried.
void App::sweepTerminalDrops() {
  while (stop_.Wait(drops_.SweepEvery())) {
    terminaldrop::Table::StaleDrops stale = drops_.Stale();
    for (const std::shared_ptr<terminaldrop::Drop>& d : stale.drops) {
      removeTerminalDrop(d);
      setTerminalDrop(d->Relay, d->Pane, "failed", d->Words().Stalled);
    }
    if (stale.empty) return;
  }
}

}  // namespace qm::bridge
