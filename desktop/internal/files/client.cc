/*
 * Carries out one HTTP request over a newly dialled socket. doRequest dials, ties the connection
 * to the caller's context, starts a task that writes the request and reads the answer's head on
 * the calling thread meanwhile; the returned exchange then yields the body. The connection and the
 * Written signal are shared by the two sides, and teardown has a fixed order: close the
 * connection, wait for the writer, drop the context watch.
 */
#include "desktop/internal/files/client.h"
#include "desktop/internal/files/engine.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "base/gotext/url_escape.h"
#include "desktop/internal/files/errors.h"
#include "desktop/internal/relaywire/daemon_answer.h"
#include "desktop/internal/sockdial/dial.h"
#include "internal/cli/localapi/opssocket/opssocket.h"

namespace qm::files {

namespace {

// Signalled once by the request's writing task.
struct Written {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void Finish() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  // The predicate covers spurious wake-ups and a writer that finished before the wait began.
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

// Sends the head and then the body in pieces of up to 64 KiB. False means that the connection or
// the body reader failed; an empty reader means there is no body.
bool write(sockdial::Conn& conn, const std::string& head, const BodyReader& body) {
  if (!conn.Write(head)) return false;
  if (!body) return true;
  std::vector<char> buf(65536);
  while (true) {
    auto n = body(buf);
    if (!n) return false;
    if (*n == 0) return true;
    if (!conn.Write(std::as_bytes(std::span(buf.data(), *n)))) return false;
  }
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

struct exchange::Parts {
  // Shared with the writing task, which may still be sending after doRequest has returned.
  std::shared_ptr<sockdial::Conn> conn;
  std::unique_ptr<relaywire::DaemonAnswer> answer;
  std::shared_ptr<Written> written;
  base::DoneRegistration watch;
  // Makes Close repeatable, since the destructor calls it again after an explicit call.
  bool closed = false;
};

exchange::exchange(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
exchange::~exchange() { Close(); }

int exchange::Status() const { return parts_->answer->Status(); }

std::string exchange::Header(std::string_view name) const {
  const std::string want = relaywire::Canonical(name);
  for (const auto& [n, v] : parts_->answer->Fields()) {
    if (relaywire::Canonical(n) == want) return v;
  }
  return "";
}

base::Expected<std::size_t> exchange::Read(std::span<char> out) {
  return parts_->answer->ReadBody(out);
}

std::string exchange::sentence() {
  std::string body;
  std::vector<char> buf(sentenceBytes);
  while (body.size() < sentenceBytes) {
    // Asks for no more than what is left, so the body cannot pass sentenceBytes. A failed read
    // ends the loop like the end of the body, and what came before it is still used.
    auto n = Read(std::span(buf.data(), sentenceBytes - body.size()));
    if (!n || *n == 0) break;
    body.append(buf.data(), *n);
  }
  std::string first = trimmed(body);
  // "  \n Disk full\nmore detail" is first trimmed to "Disk full\nmore detail" and then cut to
  // "Disk full". Without a line end, find gives npos and substr keeps the whole text.
  return trimmed(std::string_view(first).substr(0, first.find('\n')));
}

void exchange::Close() {
  if (parts_->closed) return;
  parts_->closed = true;
  // Must come before the wait: closing breaks off a write in progress, whereas waiting first could
  // hang on a body that the daemon no longer reads.
  parts_->conn->Close();
  parts_->written->Wait();
  parts_->watch = base::DoneRegistration();
}


base::Expected<std::unique_ptr<exchange>> Engine::doRequest(
    const base::Context& ctx, const Target& target, std::string_view method, std::string_view route,
    const std::vector<relaywire::Field>& headers, BodyReader body, std::uint64_t length) {
  // Bounds the dial alone; after it the caller's own context governs the exchange.
  auto [dialCtx, cancelDial] = base::WithTimeout(ctx, dialBound);
  base::Defer endDial(cancelDial);
  const DialFunc dial = cfg_.Dial ? cfg_.Dial : DialFunc(sockdial::Dial);
  auto dialed = dial(dialCtx, cfg_.Socket());
  if (!dialed) return base::Fail(dialed.error().Also(errNoDaemon));
  auto parts = std::make_unique<exchange::Parts>();
  parts->conn = std::move(*dialed);
  parts->written = std::make_shared<Written>();
  // Weak, so that the watch does not keep the connection alive.
  std::weak_ptr<sockdial::Conn> weak = parts->conn;
  // A deadline long past breaks off every read and write at once.
  parts->watch = ctx.OnDone([weak] {
    if (auto conn = weak.lock()) conn->SetDeadline(base::SteadyTime{});
  });

  std::string head =
      fmt::format("{} {}{} HTTP/1.1\r\nHost: quarrymint-local-ops\r\n", method,
                  opssocket::FilesMount(target.Namespace, target.Workstation), route);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "Connection: close\r\n";
  // The length is the caller's word and is not compared with what the reader delivers.
  if (body || length > 0) head += fmt::format("Content-Length: {}\r\n", length);
  head += "\r\n";

  const bool started = cfg_.Spawn([conn = parts->conn, written = parts->written,
                                   head = std::move(head), body = std::move(body), ctx] {
    // A failed write may mean that the daemon answered early and stopped reading, so the answer
    // gets answerBound to arrive. If the context is done this is skipped, as a later deadline
    // would undo the one the watch has set.
    if (!write(*conn, head, body) && !ctx.Done()) {
      conn->SetDeadline(std::chrono::steady_clock::now() + answerBound);
    }
    written->Finish();
  });
  // No writer was started, so there is no wait here: nothing would ever call Finish.
  if (!started) {
    parts->conn->Close();
    parts->watch = base::DoneRegistration();
    return base::Fail(errBusy);
  }
  auto answer = relaywire::DaemonAnswer::ReadHead(*parts->conn, method == "HEAD");
  if (!answer) {
    parts->conn->Close();
    parts->written->Wait();
    parts->watch = base::DoneRegistration();
    // The context's error goes first, since a cancelled read would otherwise look like a mere
    // connection failure.
    if (auto err = ctx.Err()) return base::Fail(*err);
    return base::Fail(answer.error());
  }
  parts->answer = std::move(*answer);
  return std::make_unique<exchange>(std::move(parts));
}

// "/home/u/my dir" becomes "/home/u/my%20dir". The leading slash yields an empty first element,
// and a trailing slash is kept.
std::string escapePath(std::string_view path) {
  std::string out;
  while (true) {
    const auto slash = path.find('/');
    out += base::PathEscape(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

}  // namespace qm::files
