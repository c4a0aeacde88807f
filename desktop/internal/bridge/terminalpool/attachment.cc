// The two tasks of an attachment: the reader hands the child's records to
// their clients, the writer sends the queued records and ends the child
// when the pool's window says so.
#include "desktop/internal/bridge/terminalpool/attachment.h"

#include <atomic>
#include <optional>
#include <utility>

#include "base/log/log.h"

namespace qm::terminalpool {
namespace {

// Runs one child process through two tasks that share the attachment's state. read blocks on the
// child's next record and fills client buffers under mu; keep empties the out queue, asks windowOf
// for a deadline and sleeps until poked or halted. read does the final work: it reaps the child,
// hands its Result to the clients and halts keep. Each task counts itself out of running, which
// releases waitDone. In these tasks wakeMu and mu are not nested.
Result endResult(std::string_view payload) {
  Result r;
  base::Expected<attachrecord::EndPayload> end = attachrecord::ParseEnd(payload);
  if (!end) {
    r.Stderr = "the attach sent an end the app could not read";
    r.ExitCode = 1;
  } else if (end->failed) {
    r.Stderr = end->line;
    r.ExitCode = 1;
  }
  return r;
}

// An exit code of 0 or less gives a line without the session's name. Above 0 it names session and
// reason, as in "the attach of session team/s1 ended (exit 3, lost): connect refused".
std::string endLine(const TerminalKey& key, bool viewed, const Result& res) {
  if (res.ExitCode <= 0) {
    return fmt::format("terminal attach: a session's attach ended (exit {})", res.ExitCode);
  }
  std::string words = sessionWords(key);
  if (!viewed) words = "neighbor " + words + ", with no pane open,";
  const TerminalAttachEnd end = ClassifyTerminalAttachEnd(res);
  return fmt::format("terminal attach: the attach of {} ended (exit {}, {}): {}", words,
                     res.ExitCode, end.Class,
                     end.Sentence.empty() ? "qm wrote no reason" : end.Sentence);
}

}  // namespace

void attachment::deliverLocked(std::unique_lock<std::mutex>& lock, std::uint64_t id,
                               std::string&& payload) {
  Client* c = nullptr;
  // Looks the client up by id again after the wait, which releases mu: the client can be closed
  // and destroyed meanwhile. A payload for a gone client is dropped.
  auto gone = [&] {
    auto it = clientsByID.find(id);
    c = it == clientsByID.end() ? nullptr : it->second;
    return !c || c->closed || halted;
  };
  if (gone()) return;
  // One pane that does not read holds back the whole child.
  cond.wait(lock, [&] { return gone() || c->in.size() - c->inOff < receiveBytes; });
  if (gone()) return;
  if (c->inOff > 0 && c->inOff == c->in.size()) {
    c->in.clear();
    c->inOff = 0;
  }
  // Room is checked before adding, so the buffer can pass receiveBytes by almost one payload. With
  // 1 MiB and unread records of 64 KiB, 16 fill it and the 17th waits.
  c->in += payload;
  cond.notify_all();
}

// The first end wins: a client that got its own End keeps that result when the child ends later.
// Unread output stays for Read.
void attachment::endClientLocked(Client& c, const Result& r) {
  if (c.ended) return;
  c.ended = true;
  c.res = r;
  cond.notify_all();
}

void attachment::poke() {
  {
    std::lock_guard lock(wakeMu);
    wake = true;
  }
  wakeCond.notify_all();
}

// Frees both tasks: stop wakes the writer, halted breaks a reader waiting on a full client.
// Closing the child is left to the caller.
void attachment::halt() {
  {
    std::lock_guard lock(wakeMu);
    stop = true;
  }
  wakeCond.notify_all();
  std::lock_guard lock(mu);
  halted = true;
  cond.notify_all();
}

void attachment::taskEnded() {
  // running starts at 2: the first task to end reads 2 and returns, the second reads 1 and sets
  // done.
  if (running.fetch_sub(1) != 1) return;
  {
    std::lock_guard lock(wakeMu);
    done = true;
  }
  wakeCond.notify_all();
}

void attachment::waitDone() {
  std::unique_lock lock(wakeMu);
  wakeCond.wait(lock, [&] { return done; });
}

// Counts the writer's share here because keep will not run; closing the child lets the reader end
// and count its own.
void attachment::abandon() {
  taskEnded();
  halt();
  proc->Close();
}

void Pool::read(const std::shared_ptr<attachment>& a) {
  for (;;) {
    base::Expected<attachrecord::Record> rec = a->proc->Next();
    if (!rec) break;
    if (rec->Kind == attachrecord::Data) {
      std::unique_lock lock(a->mu);
      a->deliverLocked(lock, rec->Client, std::move(rec->Payload));
    } else if (rec->Kind == attachrecord::End) {
      const Result res = endResult(rec->Payload);
      std::lock_guard lock(a->mu);
      if (auto it = a->clientsByID.find(rec->Client); it != a->clientsByID.end()) {
        a->endClientLocked(*it->second, res);
      }
    }
  }
  a->proc->Close();
  const Result res = a->proc->Wait();
  {
    std::lock_guard lock(a->mu);
    // Set in the same hold of mu that ends the clients: one opened later sees ended, one opened
    // earlier is in the map, so neither misses the result.
    a->ended = true;
    a->res = res;
    for (auto& [id, c] : a->clientsByID) a->endClientLocked(*c, res);
    a->out.clear();
    a->outBytes = 0;
    a->cond.notify_all();
  }
  bool viewed = false;
  {
    std::lock_guard lock(mu);
    endLocked(a);
    viewed = a->viewed;
  }
  a->halt();
  base::Log(endLine(a->key, viewed, res));
  a->taskEnded();
}

void Pool::keep(const std::shared_ptr<attachment>& a) {
  // The timer of the deadline last read, kept while that deadline stands: a
  // wake-up that changed nothing (a write, a settle of other sessions) must
  // not move it. fired tells a timer that already ran, as a wall clock that
  // went back makes it run before the deadline.
  struct timer {
    std::function<void()> stop;
    std::optional<Clock::time_point> due;
    std::shared_ptr<std::atomic<bool>> fired;
    void reset() {
      if (stop) stop();
      stop = nullptr;
      due.reset();
      fired.reset();
    }
    ~timer() { reset(); }
  };
  struct ended {
    attachment& a;
    ~ended() { a.taskEnded(); }
  } counted{*a};
  // Declared after counted, so on return the timer is stopped before the task counts as ended.
  timer t;
  for (;;) {
    for (;;) {
      attachrecord::Record r;
      {
        std::lock_guard lock(a->mu);
        if (a->out.empty()) break;
        r = std::move(a->out.front());
        a->out.pop_front();
        if (r.Kind == attachrecord::Data) a->outBytes -= r.Payload.size();
        a->cond.notify_all();
      }
      if (!a->proc->Send(r)) {
        a->proc->Close();
        return;
      }
    }
    const window w = windowOf(a);
    if (w.over) {
      a->proc->Close();
      return;
    }
    if (w.due != t.due || (t.fired && t.fired->load())) {
      t.reset();
      if (w.due) {
        auto fired = std::make_shared<std::atomic<bool>>(false);
        t.stop = deps.After(w.left, [a, fired] {
          fired->store(true);
          a->poke();
        });
        t.due = w.due;
        t.fired = std::move(fired);
      }
    }
    bool stopped = false;
    {
      std::unique_lock lock(a->wakeMu);
      a->wakeCond.wait(lock, [&] { return a->wake || a->stop; });
      // Cleared before the next pass over the queue, so a poke during that pass makes the next
      // wait return at once.
      a->wake = false;
      stopped = a->stop;
    }
    // Whoever halted closes the child.
    if (stopped) return;
  }
}

}  // namespace qm::terminalpool
