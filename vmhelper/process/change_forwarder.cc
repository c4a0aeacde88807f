/*
 * Turns file events into tagged lines and sends them to the guest one batch at a time. note()
 * filters events into pending_, scheduleFlush() waits out the gap or the retry delay, and flush()
 * hands the batch to deliver(). That hops to the main queue for the connect and back to write the
 * batch and read the answer. sent() then clears inFlight_ and schedules the next flush. remember()
 * records the files the guest raised, which note() consults to drop their echo.
 */
#include "vmhelper/process/change_forwarder.h"

#include <algorithm>
#include <utility>

#include "base/gotext/utf8.h"
#include "vmhelper/common/log.h"
#include "vmhelper/common/utf8_text.h"
#include "vmhelper/process/timed_stream_io.h"

namespace vz {
namespace {

constexpr fsevents::CreateFlags kStreamFlags = fsevents::kCreateFlagUseCFTypes |
                                               fsevents::kCreateFlagNoDefer |
                                               fsevents::kCreateFlagFileEvents;

}  // namespace

// One batch in flight: its lines and the one-shot decision between its
// connect time-out and its connect.
struct ChangeForwarder::Batch {
  std::string payload;
  std::unordered_set<std::string> lines;
  // Set by whichever comes first: the time-out, a VM that is not running, or the connect's result.
  // The others then return, so sent() runs once for a batch.
  bool settled = false;  // on the forwarder's queue
};

// The initialisers follow the order of the fields in the class: watch_ reads settings_, and weak_
// copies self_.
ChangeForwarder::ChangeForwarder(ChangeSettings settings)
    : settings_(std::move(settings)),
      queue_(dispatch::Queue::Serial("quarrymint-vz.changes")),
      watch_(changeWatch(settings_.mounts, settings_.skip)),
      self_(std::make_shared<ChangeForwarder*>(this)),
      weak_(self_) {}

ChangeForwarder::~ChangeForwarder() {
  // The stream's callback holds a bare this, not weak_, so the stream has to end before the rest
  // is torn down.
  stop();
  self_.reset();
  // No item runs on past this, and later ones find self_ gone; then the
  // same on the main queue, and once more for what that queue handed back.
  queue_->sync([] {});
  // Reading usedMain_ here is ordered after deliver()'s write by the sync above.
  if (usedMain_) settings_.main->sync([] {});
  queue_->sync([] {});
  queue_.reset();
}

void ChangeForwarder::start() {
  queue_->async([weak = weak_] {
    if (auto self = weak.lock()) (*self)->startStream();
  });
}

void ChangeForwarder::startStream() {
  // stream_ is set only once a stream runs: a second start does nothing, while one after a failure
  // tries again.
  if (stream_) return;
  auto stream = fsevents::EventStream::Create(
      [this](std::span<const fsevents::Event> events) { delivered(events); }, watch_.roots,
      settings_.latency, kStreamFlags);
  if (!stream) {
    log("changes: could not create an FSEvents stream; the guest will not hear of the Mac's "
        "changes");
    return;
  }
  (*stream)->setDispatchQueue(*queue_);
  if (!(*stream)->start()) {
    (*stream)->invalidate();
    log("changes: could not start the FSEvents stream; the guest will not hear of the Mac's "
        "changes");
    return;
  }
  stream_ = std::move(*stream);
  log("changes: watching " + std::to_string(watch_.roots.size()) +
      " writable shares; changed paths go to guest vsock port " + std::to_string(settings_.port));
  if (watch_.unwatched >= 1) {
    log("changes: not watching " + std::to_string(watch_.unwatched) +
        " writable shares inside folders macOS guards with a privacy prompt");
  }
}

void ChangeForwarder::stop() {
  queue_->sync([this] {
    if (!stream_) return;
    stream_->stop();
    stream_->invalidate();
    stream_.reset();
  });
}

void ChangeForwarder::delivered(std::span<const fsevents::Event> events) {
  for (const fsevents::Event& e : events) {
    // The wire carries UTF-8: a name that is not text cannot be named to
    // the guest.
    if (base::ValidUTF8(e.path)) note(e.path, e.flags);
  }
  scheduleFlush();
}

void ChangeForwarder::note(std::string_view path, fsevents::EventFlags flags) {
  // Tested before the change flags, so an event with bits of both masks counts as skipped and
  // gives no line.
  if (flags & kChangeSkipFlags) {
    ++skipped_;
    return;
  }
  if (!(flags & kChangeFlags)) return;
  if (path.find('\n') != std::string_view::npos) return;
  if (isSkipped(path, watch_.skips)) return;
  if (!raised_.empty()) {
    auto it = raised_.find(std::string(path));
    if (it != raised_.end()) {
      // The same file as recorded is the echo, and its record stays for further events. A file
      // that is gone loses its record and sends nothing; one that differs loses its record and
      // goes on as a change of the host.
      std::optional<ChangedFile> now = changedFile(it->first);
      // The guest's own raise coming back.
      if (now && *now == it->second.file) return;
      raised_.erase(it);
      if (!now) return;
    }
  }
  // There is no break, because a path in nested shares gives a line for each. Requiring more than
  // the prefix leaves out the share folder itself.
  for (const ChangeShare& share : watch_.shares) {
    if (path.size() > share.prefix.size() && path.starts_with(share.prefix)) {
      std::string line;
      line.reserve(share.tag.size() + 1 + path.size() - share.prefix.size());
      line += share.tag;
      line += '\t';
      line += path.substr(share.prefix.size());
      enqueue(std::move(line));
    }
  }
}

void ChangeForwarder::enqueue(std::string line) { pending_.enqueue(std::move(line)); }

void ChangeForwarder::scheduleFlush() {
  if (pending_.empty() || inFlight_ || flushScheduled_) return;
  // The later bound wins: a batch sent at 0 ms that fails at 100 ms lets the next start at 5100 ms
  // with the defaults, not at 500 ms.
  const auto startAt = std::max(lastSend_ + settings_.minGap, retryAt_);
  const auto now = settings_.now();
  if (startAt <= now) return flush();
  flushScheduled_ = true;
  queue_->asyncAfter(startAt - now, [weak = weak_] {
    auto self = weak.lock();
    if (!self) return;
    (*self)->flushScheduled_ = false;
    (*self)->flush();
  });
}

void ChangeForwarder::flush() {
  if (pending_.empty() || inFlight_) return;
  auto batch = std::make_shared<Batch>();
  ChangeBatch::Taken taken = pending_.take();
  batch->payload = std::move(taken.payload);
  batch->lines = std::move(taken.lines);
  // The counts are logged only when a batch goes out, so skipped events alone wait for the next
  // line.
  const std::size_t dropped = pending_.takeDropped();
  if (dropped > 0 || skipped_ > 0) {
    log("changes: dropped " + std::to_string(dropped) + " paths over a batch's bound and skipped " +
        std::to_string(skipped_) + " events FSEvents could not name");
    skipped_ = 0;
  }
  inFlight_ = true;
  lastSend_ = settings_.now();
  deliver(std::move(batch));
}

void ChangeForwarder::deliver(std::shared_ptr<Batch> batch) {
  std::weak_ptr<ChangeForwarder*> weak = weak_;
  dispatch::Queue* queue = queue_.get();
  usedMain_ = true;
  // The time-out starts before the hop to the main queue, so waiting there counts against it.
  queue->asyncAfter(settings_.connectTimeout, [weak, batch] {
    auto self = weak.lock();
    if (!self || batch->settled) return;
    batch->settled = true;
    (*self)->sent("the guest did not answer the connect in time");
  });
  // The bare pointers to queue_ and settings_ hold once weak locks: the destructor lets self_ go,
  // then waits for the main queue before either is freed.
  settings_.main->async([weak, batch, queue, settings = &settings_] {
    if (!weak.lock()) return;
    std::string state = settings->vmState();
    if (state != "running") {
      queue->async([weak, batch, state] {
        auto self = weak.lock();
        if (!self || batch->settled) return;
        batch->settled = true;
        (*self)->sent("the VM is " + state);
      });
      return;
    }
    settings->machine().connect(
        settings->port,
        [weak, batch, queue](base::Expected<std::shared_ptr<GuestConnection>> conn) {
          if (!weak.lock()) {
            if (conn) (*conn)->close();  // the forwarder and its queue are gone
            return;
          }
          queue->async([weak, batch, conn = std::move(conn)] {
            auto self = weak.lock();
            if (!self || batch->settled) {
              if (conn) (*conn)->close();  // too late: the batch is over
              return;
            }
            batch->settled = true;
            ChangeForwarder& f = **self;
            if (!conn) return f.sent(conn.error().Text());
            const int fd = (*conn)->fileDescriptor();
            // The write and the answer block this queue, with 2 s each by default, so events and
            // stop() wait meanwhile.
            std::optional<std::string> failure =
                writeWithin(fd, batch->payload, f.settings_.writeTimeout);
            if (!failure) f.readAnswer(fd, batch->lines);
            (*conn)->close();
            f.sent(std::move(failure));
          });
        });
  });
}

void ChangeForwarder::readAnswer(int fd, const std::unordered_set<std::string>& batch) {
  std::string gathered;
  std::size_t lines = 0;
  // Each line is remembered as soon as it ends, so those named before a time-out count. A last
  // piece without its line feed is discarded.
  std::optional<std::string> err =
      readWithin(fd, settings_.answerTimeout, kChangesMaxBytes, [&](char c) {
        if (c != '\n') {
          gathered += c;
          return true;
        }
        remember(replaceInvalidUTF8(gathered), batch);
        gathered.clear();
        return ++lines < kChangesMaxLines;
      });
  if (err) {
    if (!answerLate_) {
      answerLate_ = true;
      log("changes: the guest did not finish naming the paths it raised (" + *err +
          "); the echo of each is sent to it once more");
    }
    return;
  }
  if (answerLate_) {
    answerLate_ = false;
    log("changes: the guest names the paths it raised in time again");
  }
}

void ChangeForwarder::remember(const std::string& line,
                               const std::unordered_set<std::string>& batch) {
  // An answer can only mark paths that this batch named.
  if (!batch.contains(line)) return;
  // The first tab ends the tag; later ones belong to the path.
  const auto tab = line.find('\t');
  if (tab == std::string::npos) return;
  const std::string_view tag = std::string_view(line).substr(0, tab);
  auto share = std::find_if(watch_.shares.begin(), watch_.shares.end(),
                            [&](const ChangeShare& s) { return s.tag == tag; });
  if (share == watch_.shares.end()) return;
  std::string path = share->prefix + line.substr(tab + 1);
  std::optional<ChangedFile> file = changedFile(path);
  if (!file) return;
  raised_[std::move(path)] = Raised{.file = *file, .uses = ++uses_};
  if (raised_.size() <= kChangesMaxRaised) return;
  // The oldest quarter goes.
  std::vector<std::uint64_t> uses;
  uses.reserve(raised_.size());
  for (const auto& [_, r] : raised_) uses.push_back(r.uses);
  std::sort(uses.begin(), uses.end());
  // With 4097 records numbered 1 to 4097, uses[1024] is 1025: records up to 1025 go and 3072 stay.
  const std::uint64_t cut = uses[kChangesMaxRaised / 4];
  std::erase_if(raised_, [cut](const auto& entry) { return entry.second.uses <= cut; });
}

void ChangeForwarder::sent(std::optional<std::string> failure) {
  inFlight_ = false;
  const std::string port = std::to_string(settings_.port);
  if (failure) {
    retryAt_ = settings_.now() + settings_.retryDelay;
    if (!failing_) {
      failing_ = true;
      log("changes: the guest did not take a batch on vsock port " + port + " (" + *failure +
          "); dropping batches until it does");
    }
  } else if (failing_) {
    failing_ = false;
    log("changes: the guest takes batches on vsock port " + port + " again");
  }
  scheduleFlush();
}

std::optional<ChangedFile> ChangeForwarder::raisedFile(const std::string& path) const {
  auto it = raised_.find(path);
  if (it == raised_.end()) return std::nullopt;
  return it->second.file;
}

}  // namespace vz
