/*
 * Follows an agent session's output and sends lines into it, either through the daemon's API or
 * through a child process of the command-line tool. The start tries the API when the write gate is
 * open and falls back to the child; the object then keeps to that way. In child mode, Read passes
 * on output lines and matches each result line to the sent line it answers, so that the sender's
 * callbacks run. A child that fails before printing a line may be replaced by one with fewer
 * flags, and later calls go to it. mu_ guards the bookkeeping, writeMu_ the order of writes.
 */
#include "desktop/internal/qm/session_attach.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "base/json/one_value.h"
#include "base/json/tokens.h"
#include "base/process/line_splitter.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/sessionfollow/conversation.h"

namespace qm {
namespace {

// The output of a tail child is split with this much room to start with.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

// What a result line says, read without holding its frame (a line that
// mentions "result" may be a frame of megabytes).
struct resultFields {
  std::string Kind{};
  // The ordinal of the sent line this result answers, counted as in SendRetainedObserved.
  std::int64_t Line = 0;
  std::int64_t Input = 0;
  // Stays empty when the field is missing or null, which releaseAnswered treats differently from
  // false.
  std::optional<bool> Accepted{};
};

// The whole token must be an integer that fits 64 bits: for "3.0" from_chars stops at the point,
// and the end check refuses it.
std::optional<std::int64_t> integer(const base::JSONToken& t) {
  if (t.kind != base::JSONToken::kNumber) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
  if (ec != std::errc() || end != t.text.data() + t.text.size()) return std::nullopt;
  return n;
}

// Reads the top-level fields token by token and skips other values, nested ones included, so a
// "line" inside another object is not mistaken for this one. Broken JSON or a wanted field of the
// wrong type gives nullopt.
std::optional<resultFields> readResultFields(std::string_view line) {
  base::JSONTokens tokens(base::SourceOf(line));
  base::Expected<base::JSONToken> first = tokens.Next(0);
  if (!first || first->kind != base::JSONToken::kBeginObject) return std::nullopt;
  resultFields out;
  for (;;) {
    base::Expected<base::JSONToken> key = tokens.Next(64);
    if (!key) return std::nullopt;
    if (key->kind == base::JSONToken::kEndObject) return out;
    const std::string name = key->text;
    bool wanted = name == "kind" || name == "line" || name == "input" || name == "accepted";
    base::Expected<base::JSONToken> v = tokens.Next(wanted ? 64 : 0);
    if (!v) return std::nullopt;
    if (!wanted) {
      if (!base::SkipJSONValue(tokens, *v)) return std::nullopt;
      continue;
    }
    // Null counts as absent and leaves the field as it was.
    if (v->kind == base::JSONToken::kNull) continue;
    if (name == "kind") {
      if (v->kind != base::JSONToken::kString) return std::nullopt;
      out.Kind = v->text;
    } else if (name == "accepted") {
      if (v->kind != base::JSONToken::kTrue && v->kind != base::JSONToken::kFalse) {
        return std::nullopt;
      }
      out.Accepted = v->kind == base::JSONToken::kTrue;
    } else {
      std::optional<std::int64_t> n = integer(*v);
      if (!n) return std::nullopt;
      (name == "line" ? out.Line : out.Input) = *n;
    }
  }
}

}  // namespace

// Drops one flag at a time, and only one that was really sent. With both set, a complaint about
// --include-notes leaves inputs on; if the next run rejects --include-inputs, both are off. After
// that nothing is left to drop, so the restarts come to an end.
std::optional<tailFlags> tailFlags::without(std::string_view stderrText) const {
  if (notes && stderrText.find("unknown flag: --include-notes") != std::string_view::npos) {
    return tailFlags{.inputs = inputs, .notes = false};
  }
  if (inputs && stderrText.find("unknown flag: --include-inputs") != std::string_view::npos) {
    return tailFlags{.inputs = false, .notes = notes};
  }
  return std::nullopt;
}

// Starts conversations; a friend of SessionAttach.
struct sessionTailStarter {
  struct request {
    base::Context ctx{};
    WriteGate gate{};
    std::string verb{};
    std::string ns{};
    std::string name{};
    bool readOnly = false;
    tailFlags flags{};
    std::string uid{};
    Launcher launcher{};
  };

  static base::Expected<std::unique_ptr<SessionAttach>> start(const request& req) {
    std::unique_ptr<SessionAttach> a(
        new SessionAttach(req.ns, req.name, req.readOnly, req.launcher));
    if (req.gate.Open()) {
      sessionfollow::Config cfg{.Socket = apiSocket(),
                                .Namespace = req.ns,
                                .Name = req.name,
                                .UID = req.uid,
                                .ReadOnly = req.readOnly,
                                .Inputs = req.flags.inputs,
                                .Notes = req.flags.notes,
                                .Liveness = sessionLiveness,
                                .LineBudget = sessionAttachScannerBudget,
                                .AnswerLost = std::string(sessionAnswerLostReason),
                                .ErrReadOnly = ErrSessionReadOnly};
      auto conv = sessionfollow::Conversation::Open(req.ctx, std::move(cfg));
      if (conv) {
        a->conv_ = std::move(*conv);
        return a;
      }
      // No answer at all from the daemon: the tool takes over, silently.
    }
    std::vector<std::string> args = {"agentsession", req.verb, req.name, "-n",
                                     req.ns,         "-o",     "jsonl"};
    if (req.flags.inputs) args.push_back("--include-inputs");
    if (req.flags.notes) args.push_back("--include-notes");
    if (!req.uid.empty()) args.insert(args.end(), {"--session-uid", req.uid});
    // The child gets its own cancellable context, so Close can stop it without touching the
    // caller's; cancelling the caller's still reaches it.
    auto [ctx, cancel] = base::WithCancel(req.ctx);
    base::Command cmd{
        .program = Path(req.launcher),
        .args = std::move(args),
        .env = childEnv({}, req.launcher),
        .stdin_from = base::InputFrom::Pipe(),
        .stdout_to = base::OutputTo::Pipe(),
        .stderr_to = base::OutputTo::CollectFirst(sessionStderrBytes),
    };
    base::Expected<base::Process> p = base::Process::Start(ctx, cmd);
    if (!p) {
      cancel();
      return base::Fail(p.error());
    }
    std::optional<base::PipeWriter> in = p->TakeStdin();
    std::optional<base::PipeReader> out = p->TakeStdout();
    // The child is already running here, so it has to be cancelled before the error is returned.
    if (!in || !out) {
      cancel();
      return base::Fail("start the session tail: its pipes are missing");
    }
    a->cmd_.emplace(std::move(*p));
    a->ctx_ = ctx;
    a->cancel_ = cancel;
    a->stdin_ = std::move(*in);
    a->stdout_ = std::move(*out);
    // The request is captured by copy because the restart happens during Read, long after the
    // caller's request is gone. A null pointer, not an error, means no flag was to blame, and the
    // first child's failure then stands.
    a->retry_ =
        [req](const std::string& stderrText) -> base::Expected<std::unique_ptr<SessionAttach>> {
      std::optional<tailFlags> next = req.flags.without(stderrText);
      if (!next) return std::unique_ptr<SessionAttach>();
      request again = req;
      again.gate = WriteGate();  // a restart always runs the tool
      again.flags = *next;
      return start(again);
    };
    return a;
  }
};

namespace {

base::Expected<std::unique_ptr<SessionAttach>> startTail(
    const base::Context& ctx, const WriteGate& gate, std::string_view verb, std::string_view ns,
    std::string_view name, bool readOnly, std::string_view uid, const Launcher& launcher) {
  // Names are checked before either way is tried, so a bad one reaches neither the daemon nor a
  // command line.
  if (base::Expected<> usable = checkSessionName(ns, name); !usable) {
    return base::Fail(usable.error());
  }
  return sessionTailStarter::start({.ctx = ctx,
                                    .gate = gate,
                                    .verb = std::string(verb),
                                    .ns = std::string(ns),
                                    .name = std::string(name),
                                    .readOnly = readOnly,
                                    .flags = {.inputs = true, .notes = true},
                                    .uid = std::string(uid),
                                    .launcher = launcher});
}

}  // namespace

// Attaching allows sending; the logs variant below differs only in its verb and in being
// read-only.
base::Expected<std::unique_ptr<SessionAttach>> StartSessionAttach(
    const base::Context& ctx, const WriteGate& gate, std::string_view ns, std::string_view name,
    std::string_view uid, const Launcher& launcher) {
  return startTail(ctx, gate, "attach", ns, name, false, uid, launcher);
}

base::Expected<std::unique_ptr<SessionAttach>> StartSessionLogs(
    const base::Context& ctx, const WriteGate& gate, std::string_view ns, std::string_view name,
    std::string_view uid, const Launcher& launcher) {
  return startTail(ctx, gate, "logs", ns, name, true, uid, launcher);
}

SessionAttach::SessionAttach(std::string ns, std::string name, bool readOnly, Launcher launcher)
    : namespace_(std::move(ns)),
      name_(std::move(name)),
      readOnly_(readOnly),
      launcher_(std::move(launcher)) {}

SessionAttach::~SessionAttach() { CloseAndWait(); }

// True only over the API while it is streaming; an empty uid accepts whichever session that is. A
// child process gives false.
bool SessionAttach::StreamsSession(std::string_view uid) const {
  return conv_ && conv_->Streaming() && (uid.empty() || conv_->StreamUID() == uid);
}

Result SessionAttach::Read(const SessionLineFunc& onLine) {
  if (conv_) {
    sessionfollow::Refusal refusal = conv_->Read(onLine);
    Result r;
    r.ViaAPI = true;
    // A refusal is dressed as a failed tool run, with exit code 1 and a message ending in a line
    // break, so callers can handle both ways alike.
    if (!refusal.Message.empty()) {
      r.Stderr = refusal.Message + "\n";
      r.ExitCode = 1;
      r.StatusReason = refusal.Reason;
    }
    return r;
  }
  return readChild(onLine);
}

// Reads until the output ends or fails, then waits for the child, and either restarts it with
// fewer flags or reports how it ended.
Result SessionAttach::readChild(const SessionLineFunc& onLine) {
  std::int64_t lines = 0;
  std::optional<base::Error> readErr;
  base::LineSplitter splitter(sessionAttachScannerBudget, kReadChunk);
  // Callbacks for an answered line run before onLine sees the answer. The count later tells
  // whether a restart would repeat output.
  auto deliver = [&](std::string_view line) {
    releaseAnswered(line);
    onLine(line);
    ++lines;
  };
  std::vector<char> buf(kReadChunk);
  for (;;) {
    base::Expected<std::size_t> n = stdout_.Read(ctx_, buf);
    if (!n) {
      readErr = n.error();
      break;
    }
    // Zero bytes mean the end of the output; the splitter must then settle what it still holds
    // after the last line break.
    if (*n == 0) {
      if (!splitter.Finish(deliver)) readErr = ErrSessionLineTooLong;
      break;
    }
    if (!splitter.Feed(std::string_view(buf.data(), *n), deliver)) {
      readErr = ErrSessionLineTooLong;
      break;
    }
  }
  // After a read error nobody empties the pipe any more, and a child blocked on writing to it
  // would never exit. Closing first cancels it, so the wait below can finish.
  if (readErr) Close();
  const base::RunResult& end = waitChild();
  bool failed = !end.status || !end.status->Success();
  // A restart is allowed only if no line was delivered, so the caller doesn't see output twice,
  // and only after a failure of the child itself, not of the reading.
  if (retry_ && lines == 0 && !readErr && failed) {
    retryFunc retry = std::move(retry_);
    retry_ = nullptr;
    base::Expected<std::unique_ptr<SessionAttach>> next = retry(end.stderr_text);
    if (next && *next) {
      std::unique_ptr<SessionAttach> restarted = std::move(*next);
      SessionAttach* raw = restarted.get();
      bool closed = false;
      {
        // Checking closed_ and storing child_ under one lock leaves no gap: either Close finds the
        // new child and closes it, or this code sees the close and ends the child itself.
        std::lock_guard lock(mu_);
        closed = closed_;
        if (!closed) child_ = std::move(restarted);
      }
      if (closed) {
        restarted->CloseAndWait();
      } else {
        // Lines written to the first child will get no answer, so their releases run now. Sends
        // that find child_ set go to the new child, which counts its lines from the start.
        releaseAll();
        return raw->Read(onLine);
      }
    }
  }
  Close();
  Result r;
  r.Stderr = end.stderr_text;
  if (readErr) {
    r.Err = *readErr;
  } else if (!end.status) {
    r.Err = end.status.error();
  }
  // The child's own exit status, so a failed tail never reads as success.
  r.ExitCode = end.status && end.status->Exited() ? end.status->Code() : -1;
  return r;
}

// Both Read and CloseAndWait come here, possibly from different threads; call_once lets one of
// them wait for the process while the others block and then share its result. The fresh context
// keeps a cancelled session from cutting the wait short.
const base::RunResult& SessionAttach::waitChild() {
  std::call_once(waitOnce_, [this] {
    if (cmd_) waited_ = cmd_->Wait(base::Context());
  });
  return waited_;
}

void SessionAttach::releaseAnswered(std::string_view line) {
  {
    std::lock_guard lock(mu_);
    // With no sent line waiting, output lines need no search or parsing.
    if (retained_.empty() && observed_.empty()) return;
  }
  // A cheap text search first, so that only lines mentioning "result" are parsed; the kind check
  // below drops those that merely contain the word.
  if (line.find("\"result\"") == std::string_view::npos) return;
  std::optional<resultFields> f = readResultFields(line);
  if (!f || f->Kind != "result") return;
  // The callbacks are moved out under the lock but called after it, so one that sends another line
  // doesn't deadlock on mu_. Erasing them keeps a repeated answer from calling them again.
  SessionRelease release;
  SessionObserve observe;
  {
    std::lock_guard lock(mu_);
    if (auto it = retained_.find(f->Line); it != retained_.end()) {
      release = std::move(it->second);
      retained_.erase(it);
    }
    if (auto it = observed_.find(f->Line); it != observed_.end()) {
      observe = std::move(it->second);
      observed_.erase(it);
    }
  }
  bool accepted = f->Accepted.value_or(false);
  if (observe) observe(f->Input, accepted);
  // Release gets true only for an explicit "accepted": false. If the field is missing, observe
  // hears false, and so does release, because nothing was clearly rejected.
  if (release) release(f->Accepted.has_value() && !accepted);
}

// Setting drained_ and emptying the map under one lock means a later send is refused instead of
// leaving a release that nobody would call. Observers are dropped without a call, as there is no
// answer to report.
void SessionAttach::releaseAll() {
  std::map<std::int64_t, SessionRelease> retained;
  {
    std::lock_guard lock(mu_);
    drained_ = true;
    retained.swap(retained_);
    observed_.clear();
  }
  for (auto& [line, release] : retained) release(false);
}

base::Expected<> SessionAttach::SendRetainedObserved(std::string line, SessionRelease release,
                                                     SessionObserve observe) {
  // An empty release becomes one that does nothing, so the paths below can call it without a
  // check.
  if (!release) release = [](bool) {};
  if (conv_) {
    base::Expected<> sent = sendThroughAPI(line, observe);
    // Over the API the release runs as soon as the send returns, whether it succeeded or not.
    release(false);
    return sent;
  }
  SessionAttach* child = nullptr;
  {
    std::lock_guard lock(mu_);
    child = child_.get();
  }
  if (child != nullptr) {
    return child->SendRetainedObserved(std::move(line), std::move(release), std::move(observe));
  }

  // Held from the numbering to the end of the write, so ordinals follow the order of lines in the
  // pipe. mu_ is not held during the write, because a full pipe may block it while the reader
  // needs mu_ to handle answers.
  std::lock_guard writing(writeMu_);
  std::int64_t ordinal = 0;
  {
    std::unique_lock lock(mu_);
    std::optional<base::Error> refused;
    if (readOnly_) {
      refused = ErrSessionReadOnly;
    } else if (closed_ || drained_) {
      refused = base::ErrCanceled;
    }
    if (refused) {
      lock.unlock();
      release(false);
      return base::Fail(*refused);
    }
    // The ordinal is that of the text's last line, since each line break inside it starts another.
    // After one single line written_ is 1, and sending "b\nc" then gives 1 + 1 + 1 = 3.
    ordinal = written_ + static_cast<std::int64_t>(std::ranges::count(line, '\n')) + 1;
    // Registered before the write, because the answer may arrive before WriteAll returns.
    retained_[ordinal] = release;
    if (observe) observed_[ordinal] = std::move(observe);
  }
  line.push_back('\n');
  base::Expected<> wrote = stdin_.WriteAll(ctx_, line);
  SessionRelease failed;
  {
    std::lock_guard lock(mu_);
    // Advances after a failed write too, so an ordinal is not used twice.
    written_ = ordinal;
    if (!wrote) {
      // The entry may be gone already, taken by an answer or by releaseAll; looking it up again
      // keeps the release from running twice.
      if (auto it = retained_.find(ordinal); it != retained_.end()) {
        failed = std::move(it->second);
        retained_.erase(it);
      }
      observed_.erase(ordinal);
    }
  }
  if (failed) failed(false);
  return wrote;
}

void SessionAttach::Close() {
  if (conv_) {
    conv_->Close();
    return;
  }
  SessionAttach* child = nullptr;
  {
    std::lock_guard lock(mu_);
    // A second call returns at once, perhaps while the first is still closing; CloseAndWait is the
    // one that waits for the process.
    if (closed_) return;
    closed_ = true;
    child = child_.get();
  }
  if (child != nullptr) child->Close();
  // Cancelling kills the child and breaks off a write waiting for room;
  // the pipe is closed once no write uses it.
  if (cancel_) cancel_();
  {
    // This lock must come after the cancel: a blocked writer holds writeMu_, and waiting for it
    // first would hang.
    std::lock_guard writing(writeMu_);
    stdin_.Close();
  }
  releaseAll();
}

void SessionAttach::CloseAndWait() {
  if (conv_) {
    conv_->CloseAndWait();
    return;
  }
  Close();
  // Waits even when Close returned early because the session was closed before. With closed_ set,
  // readChild can't store a new child_, so the one read below is final.
  waitChild();
  SessionAttach* child = nullptr;
  {
    std::lock_guard lock(mu_);
    child = child_.get();
  }
  if (child != nullptr) child->CloseAndWait();
}

}  // namespace qm
