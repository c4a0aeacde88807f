/*
 * Turns the daemon's live event stream for one session into lines for a single callback. Open
 * sends the follow request and keeps the stream or the refusal; Read then checks that the session
 * is the pinned one and not at rest, writes the hello, and loops through follow and frame until
 * there is a bye or a cancel. Sends run in other tasks and meet the reader at the delivery token,
 * which guards the callback. The flags and the count under mu_ let Close refuse new sends and wait
 * for running ones.
 */
#include "desktop/internal/qm/sessionfollow/conversation.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/sessionfollow/unescape_html.h"
#include "internal/agentsession/attachjsonl/frame_outline.h"
#include "internal/agentsession/attachjsonl/rules.h"
#include "internal/cli/localapi/objects.h"
#include "pkg/api/agent_session.h"

namespace qm::sessionfollow {
namespace aj = attachjsonl;

base::Expected<std::unique_ptr<Conversation>> Conversation::Open(const base::Context& parent,
                                                                 Config cfg) {
  // A context of its own lets Close end the stream without touching the parent, while a cancelled
  // parent still ends it.
  auto [ctx, cancel] = base::WithCancel(parent);
  localapi::Request req =
      localapi::AgentSessionFollow(cfg.Namespace, cfg.Name, cfg.ReadOnly, cfg.Inputs, cfg.Notes);
  base::Expected<apiread::Followed> opened =
      apiread::Follow(ctx, cfg.Socket, req, openBound, cfg.Liveness, cfg.LineBudget, cfg.Dial);
  if (!opened) {
    cancel();
    return base::Fail(opened.error());
  }
  std::unique_ptr<Conversation> conv(new Conversation(std::move(cfg), ctx, cancel));
  conv->stream_ = std::move(opened->stream);
  conv->answer_ = std::move(opened->answer);
  return conv;
}

Conversation::Conversation(Config cfg, base::Context ctx, base::CancelFunc cancel)
    : cfg_(std::move(cfg)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

// This waits for sends in flight but not for Read, so the task running Read has to be joined
// before the object goes away.
Conversation::~Conversation() { CloseAndWait(); }

std::string Conversation::label() const {
  return cfg_.ReadOnly ? "agentsession logs" : "agentsession attach";
}

Refusal Conversation::refusal(std::string_view tail) const {
  return Refusal{.Message = label() + " " + cfg_.Namespace + "/" + cfg_.Name + std::string(tail)};
}

// With orClosed false the wait ends only on a free token, so the answer is then true and callers
// ignore it.
bool Conversation::takeToken(bool orClosed) {
  std::unique_lock lock(tokenMu_);
  tokenFree_.wait(lock, [&] { return !tokenHeld_ || (orClosed && tokenClosed_); });
  // A free token does not outrank Close: once it has run, a waiting result
  // stays undelivered.
  if (tokenHeld_ || (orClosed && tokenClosed_)) return false;
  tokenHeld_ = true;
  return true;
}

void Conversation::giveToken() {
  {
    std::lock_guard lock(tokenMu_);
    tokenHeld_ = false;
  }
  // A send that finds Close has run leaves without taking the token. A single wake-up spent on it
  // could leave the reader asleep beside a free token, so all waiters are woken.
  tokenFree_.notify_all();
}

void Conversation::deliverLocked(const aj::Envelope& env) {
  // A result that comes before Read has stored the callback, or after Read has ended, is dropped
  // here without an error.
  if (ended_ || !onLine_) return;
  // The builders set the version already; encoding directly spares a copy
  // of a long frame.
  base::Expected<std::string> text = aj::MarshalFrame(env);
  if (text && !text->empty()) onLine_(*text);
}

void Conversation::deliver(const aj::Envelope& env) {
  takeToken(false);
  deliverLocked(env);
  giveToken();
}

// A timeout, a status other than 200 or an unreadable body gives the default state: not at rest,
// no uid. Read takes that neither for a session at rest nor for a replaced one.
Conversation::sessionState Conversation::state() {
  auto [ctx, cancel] = base::WithTimeout(ctx_, stateBound);
  base::Defer release([cancel = cancel] { cancel(); });
  base::Expected<apiread::Answer> got = apiread::Send(
      ctx, cfg_.Socket, localapi::AgentSession(cfg_.Namespace, cfg_.Name), "", cfg_.Dial);
  if (!got || got->Status != 200) return {};
  base::Expected<nlohmann::json> doc = base::ParseJSON(got->Body);
  if (!doc || !doc->is_object()) return {};
  return sessionState{.Rests = aj::RestingPhase(base::GetString(*doc, "status", "phase")),
                      .UID = base::GetString(*doc, "metadata", "uid")};
}

void Conversation::writeRested(const std::string& uid) {
  // Both lines go out under one hold of the token, so no result of a send can fall between them.
  takeToken(false);
  deliverLocked(aj::Hello(cfg_.Namespace, cfg_.Name, uid, cfg_.ReadOnly));
  deliverLocked(aj::Bye("rested"));
  giveToken();
}

Refusal Conversation::Read(LineFunc onLine) {
  takeToken(false);
  onLine_ = std::move(onLine);
  giveToken();
  // Runs on every return from Read. Taking the token waits out a delivery in progress, and ended_,
  // set while holding it, turns later ones into no-ops; that keeps the callback from running after
  // Read has returned.
  base::Defer finish([this] {
    {
      std::lock_guard lock(mu_);
      over_ = true;
    }
    takeToken(false);
    ended_ = true;
    giveToken();
    if (stream_) stream_->Close();
  });

  if (!stream_) {
    if (answer_.Reason() == "SessionTailUnavailable") {
      sessionState st = state();
      // Two known uids that differ lead to the refusal below; an unknown one on either side does
      // not count against the session.
      if (st.Rests && (cfg_.UID.empty() || st.UID.empty() || st.UID == cfg_.UID)) {
        writeRested(st.UID);
        return {};
      }
    }
    return Refusal{.Message = label() + ": " + answer_.Message(), .Reason = answer_.Reason()};
  }

  const std::string streamUID = stream_->UID();
  // With a pinned uid, a stream that names no session is refused too.
  if (!cfg_.UID.empty() && streamUID != cfg_.UID) {
    return refusal(
        ": this session was replaced while its live stream was opening; reopen it "
        "from the session list.");
  }
  // The stream's uid dates from its opening, and the name may have passed to another session
  // since. Here an empty uid is let through, as it can simply mean that the state read failed.
  sessionState st = state();
  if (!cfg_.UID.empty() && !st.UID.empty() && st.UID != cfg_.UID) {
    return refusal(
        ": this session was replaced before it could be opened; reopen it from the "
        "session list.");
  }
  if (st.Rests) {
    writeRested(st.UID);
    return {};
  }
  // A hello must name the session: without a pinned uid the stream's own
  // header names it, else the state read does.
  std::string helloUID = !streamUID.empty() ? streamUID : st.UID;
  if (helloUID.empty()) {
    return refusal(
        ": the daemon did not name the session it opened; reopen it from the session "
        "list.");
  }
  deliver(aj::Hello(cfg_.Namespace, cfg_.Name, helloUID, cfg_.ReadOnly));
  // A non-empty fence equals the pinned uid, as checked above. Without a pin it is empty, and the
  // session is not held to any uid.
  std::optional<std::string> bye = follow(cfg_.UID.empty() ? std::string() : streamUID);
  // No reason means that the context was cancelled, and the stream then stops without a bye.
  if (bye) deliver(aj::Bye(*bye));
  return {};
}

std::optional<std::string> Conversation::follow(const std::string& fence) {
  // One Repair serves the whole stream: frame hands it both the live keys and the recovered
  // frames.
  aj::Repair repair;
  auto lastCheck = std::chrono::steady_clock::now();
  for (;;) {
    base::Expected<apiread::Event> ev = stream_->Next();
    // Tested before the event, since a cancel can also make Next fail and would then be reported
    // as a closed tail.
    if (ctx_.Done()) return std::nullopt;
    if (!ev) return aj::ByeOnTailClosed(state().Rests);
    if (ev->Data) {
      if (std::optional<std::string> bye = frame(std::move(*ev->Data), repair, fence)) return bye;
    }
    auto now = std::chrono::steady_clock::now();
    // There is no timer: the check is reached only when Next has returned an event, so on a quiet
    // session it depends on events without data, such as keep-alives.
    if (now - lastCheck >= aj::RestPoll) {
      lastCheck = now;
      sessionState st = state();
      if (ctx_.Done()) return std::nullopt;
      // A read-only follower passes no fence, so another uid under the same name does not end its
      // stream here.
      if (std::optional<std::string> bye =
              aj::ByeOnRestPoll(cfg_.ReadOnly ? std::string() : fence, st.UID, st.Rests)) {
        return bye;
      }
    }
  }
}

std::optional<std::string> Conversation::frame(std::string data, aj::Repair& repair,
                                               const std::string& fence) {
  data = unescapeHTML(std::move(data));
  base::Expected<aj::FrameOutline> outline = aj::OutlineFrame(data);
  // A frame that cannot be outlined is skipped, and following goes on.
  if (!outline) return std::nullopt;
  bool deliverIt = true;
  if (std::optional<aj::Key> k = aj::KeyOf(*outline)) deliverIt = repair.Live(*k);
  if (aj::Repairable(*outline)) {
    const aj::OutlineMember* gap = outline->Member("gap");
    // A failed read and an absent number both end up as 0, so a gap without a position is
    // recovered from run 0, seq 0.
    aj::Cursor from{.Run = gap->Unsigned("afterRun").value_or(std::nullopt).value_or(0),
                    .Seq = gap->Unsigned("afterSeq").value_or(std::nullopt).value_or(0)};
    // The pages are fetched before the token is taken, so results of sends can still go out during
    // a slow recovery.
    aj::RecoverResult got =
        aj::Recover(ctx_, from, fence, [this](const base::Context& ctx, aj::Cursor c, int limit) {
          return transcriptPage(ctx, c, limit);
        });
    std::vector<aj::KeyedFrame> chosen = repair.Recovered(got.Frames);
    takeToken(false);
    // The outcome is worked out before the loop below moves the frames out of chosen. The single
    // hold of the token keeps result lines from splitting the gap from its frames.
    deliverLocked(aj::Gap(std::move(data), aj::Outcome(chosen, got.Complete)));
    for (aj::KeyedFrame& f : chosen) deliverLocked(aj::RecoveredFrame(std::move(f.Frame)));
    giveToken();
    return std::nullopt;
  }
  std::optional<std::string> bye = aj::ByeOnTransition(*outline);
  // A frame that ends the stream is still delivered first, as Read writes the bye after follow
  // returns. A frame held back by repair can end the stream as well.
  if (deliverIt) deliver(aj::Frame(std::move(data)));
  return bye;
}

base::Expected<aj::Page> Conversation::transcriptPage(const base::Context& ctx, aj::Cursor cursor,
                                                      int limit) {
  base::Expected<apiread::Answer> got =
      apiread::Send(ctx, cfg_.Socket,
                    localapi::AgentSessionTranscriptAfter(cfg_.Namespace, cfg_.Name, cursor.Run,
                                                          cursor.Seq, limit),
                    "", cfg_.Dial);
  if (!got) return base::Fail(got.error());
  if (!got->OK()) return base::Fail(got->Message());
  base::Expected<api::AgentSessionTranscript> doc =
      base::DecodeJSON<api::AgentSessionTranscript>(got->Body);
  if (!doc) return base::Fail(doc.error());

  // Holds pointers into doc, which outlives the map. An event with run 2, seq 7 gets the turn
  // recorded under {2, 7}.
  std::map<std::pair<std::uint64_t, std::uint64_t>, const api::AgentSessionTranscriptTurn*> turns;
  if (cfg_.Inputs && doc->InputRecord) {
    for (const api::AgentSessionTranscriptTurn& t : doc->InputRecord->Turns) {
      turns[{t.Run, t.Seq}] = &t;
    }
  }
  aj::Page page{.SessionUID = doc->Session.UID, .Blocked = doc->Blocked};
  if (doc->Next) page.Next = aj::Cursor{doc->Next->Run, doc->Next->Seq};
  for (const api::RawJSON& raw : doc->Frames) {
    base::Expected<nlohmann::json> f = base::ParseJSON(raw.Text);
    // A bad entry is left out without failing the page; the next cursor comes from the document
    // and is not affected.
    if (!f || !f->is_object()) continue;
    nlohmann::json kept = nlohmann::json::object();
    auto event = f->find("event");
    auto transition = f->find("transition");
    if (event == f->end() && transition == f->end()) continue;
    if (event != f->end()) kept["event"] = *event;
    if (transition != f->end()) kept["transition"] = *transition;
    if (event != f->end() && event->is_object() &&
        base::GetString(*event, "update") == "user_message_chunk") {
      auto run = base::FindInt64(*event, "run"), seq = base::FindInt64(*event, "seq");
      auto t = turns.find({static_cast<std::uint64_t>(run.value_or(0)),
                           static_cast<std::uint64_t>(seq.value_or(0))});
      if (t != turns.end()) kept["turn"] = base::EncodeValue(*t->second);
    }
    base::Expected<std::string> text = aj::MarshalFrame(kept);
    if (text) page.Frames.push_back(unescapeHTML(std::move(*text)));
  }
  return page;
}

base::Expected<> Conversation::send(const std::function<stepResult(const base::Context&)>& step,
                                    const Observer& observer) {
  // Held to the end of the call, so result lines keep the order of their numbers.
  std::lock_guard sending(sendMu_);
  {
    std::lock_guard lock(mu_);
    if (cfg_.ReadOnly) return base::Fail(cfg_.ErrReadOnly);
    if (closed_ || over_) return base::Fail(base::ErrCanceled);
    // Counted under the same lock that tests closed_, so Close either has this send refused or
    // waits for it.
    ++inflight_;
  }
  bool counted = true;
  // Runs early on the delivery path and again from the Defer; counted makes the second call do
  // nothing.
  auto uncount = [&] {
    if (!counted) return;
    counted = false;
    {
      std::lock_guard lock(mu_);
      --inflight_;
    }
    changed_.notify_all();
  };
  base::Defer release(uncount);

  // sendBound covers the step alone, not the wait for the token further down.
  stepResult res = [&] {
    auto [ctx, cancel] = base::WithTimeout(ctx_, sendBound);
    base::Defer done([cancel = cancel] { cancel(); });
    return step(ctx);
  }();
  // Returning before a number is taken leaves no hole in the line numbers.
  if (!res) return base::Fail(res.error());
  {
    std::lock_guard lock(mu_);
    res->Line = ++lineNo_;
  }
  // The observer runs with sendMu_ held and the send still counted, so it must not send or call
  // Close on this conversation: either would wait for itself.
  if (observer) observer(res->Input, res->Accepted.value_or(false));
  if (!takeToken(true)) return {};
  // Uncounted before the callback runs, so Close does not wait for a slow callback, or for itself
  // when the callback calls it.
  uncount();
  deliverLocked(*res);
  giveToken();
  return {};
}

// Only an input known not to have been sent is an error. Once it may have reached the daemon, a
// lost, refusing or undecodable answer becomes a result line with a reason. The line number 0 is
// replaced in send.
Conversation::stepResult Conversation::postInput(const base::Context& ctx,
                                                 const std::string& line) {
  base::Expected<apiread::Answer> got = apiread::Send(
      ctx, cfg_.Socket, localapi::AgentSessionInput(cfg_.Namespace, cfg_.Name, cfg_.UID), line,
      cfg_.Dial);
  if (!got) {
    if (base::Is(got.error(), apiread::ErrNotSent)) return base::Fail(got.error());
    return aj::Result(0, 0, base::Error(cfg_.AnswerLost));
  }
  if (!got->OK()) return aj::Result(0, 0, base::Error(got->Message()));
  base::Expected<api::SessionInputResult> rec =
      base::DecodeJSON<api::SessionInputResult>(got->Body);
  if (!rec) return aj::Result(0, 0, base::Error("the daemon's answer did not decode"));
  aj::Envelope e = aj::Result(0, rec->Input, std::nullopt);
  e.Joined = rec->Joined;
  return e;
}

base::Expected<> Conversation::SendObserved(std::string line, Observer observer) {
  return send([&](const base::Context& ctx) { return postInput(ctx, line); }, observer);
}

base::Expected<> Conversation::SendWith(SendFunc sendFn, Observer observer) {
  return send(
      [&](const base::Context& ctx) -> stepResult {
        base::Expected<api::SessionInputResult> rec = sendFn(ctx);
        // Unlike in postInput, any error from sendFn counts as not sent and makes no result line.
        if (!rec) return base::Fail(rec.error());
        aj::Envelope e = aj::Result(0, rec->Input, std::nullopt);
        e.Joined = rec->Joined;
        return e;
      },
      observer);
}

// The order matters: closed_ stops new sends, tokenClosed_ frees those waiting to deliver, and the
// cancel ends running steps; only then can the count be relied on to reach zero. A second call
// returns at once, without that wait.
void Conversation::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  {
    // takeToken tests the flag under this mutex, so the wake-up cannot slip in between its test
    // and its wait.
    std::lock_guard lock(tokenMu_);
    tokenClosed_ = true;
  }
  tokenFree_.notify_all();
  cancel_();
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return inflight_ == 0; });
}

void Conversation::CloseAndWait() {
  Close();
  if (stream_) stream_->Close();
}

}  // namespace qm::sessionfollow
