#include "desktop/internal/bridge/fleetwatch/resource.h"

#include <array>
#include <memory>
#include <utility>

#include "base/json/read.h"
#include "base/json/record.h"
#include "pkg/api/domain.h"

namespace qm::fleetwatch {
namespace {

std::string phaseOf(const api::Object& o) { return base::GetString(o.Status, "phase"); }

bool startingPhase(std::string_view phase) {
  return phase.empty() || phase == "Pending" || phase == "Starting";
}

bool changeType(std::string_view type) {
  return type == api::kEventAdded || type == api::kEventModified || type == api::kEventDeleted;
}

}  // namespace

bool LivePhase(std::string_view phase) {
  static constexpr std::array<std::string_view, 4> live = {"Pending", "Starting", "Running",
                                                           "WaitingForInput"};
  for (std::string_view p : live) {
    if (p == phase) return true;
  }
  return false;
}

Resource::~Resource() {
  if (cancel_reads_) cancel_reads_();
}

uint64_t Resource::Begin() {
  ended_during_list_ = false;
  return Rows::Begin();
}

bool Resource::Due(Time now) const {
  if (Loading()) return false;
  return now >= ListedAt + Interval(Opened, Changing);
}

Finished Resource::Finish(Kind kind, uint64_t ticket, const qm::Result& result, Time now) {
  if (ticket != Serial() || !Loading()) return {result, false};
  ListedAt = now;
  if (!result.OK()) {
    Abandon(ticket);
    return {result, true};
  }

  std::optional<SessionPage> page;
  // A list read decodes its objects outside the App lock; only a list that
  // came without them is decoded here.
  std::shared_ptr<const std::vector<api::Object>> objects;
  if (kind != AgentSessions) objects = result.Objects;
  if (!objects) {
    base::Expected<std::vector<api::Object>> decoded = decode(kind, result.Output, &page);
    if (!decoded) {
      // The previous rows and cursor stay: they are still the newest good
      // picture, and a watch must not resume from this answer's cursor.
      Abandon(ticket);
      return {qm::listUndecodable(result, decoded.error()), true};
    }
    objects = std::make_shared<const std::vector<api::Object>>(std::move(*decoded));
  }
  if (page) page_ = std::move(page);

  const std::size_t during = During();
  Install(ticket, *objects, acceptNewFor(kind));
  objects.reset();
  Result = result;
  // The rows hold the objects now; Project gives out fresh ones.
  Result.Objects.reset();
  if (ended_during_list_) {
    // The watch that ran while this list was read is gone; its cursor would
    // skip whatever happened between the two, so the next list comes at
    // once and supplies a fresh one.
    ended_during_list_ = false;
    Result.Cursor.Heads.clear();
    ListedAt = Time{};
  }
  if (kind != Workstations) updateChanging();
  Dirty = false;
  if (during > 0) return {Project(kind), true};
  return {result, true};
}

base::Expected<std::vector<api::Object>> Resource::decode(Kind kind, const std::string& output,
                                                          std::optional<SessionPage>* page) const {
  if (kind == AgentSessions) {
    base::Expected<SessionPage> decoded = DecodeSessionPage(output);
    if (!decoded) return base::Fail(decoded.error());
    std::vector<api::Object> sessions = decoded->Sessions;
    *page = std::move(*decoded);
    return sessions;
  }
  return base::DecodeJSON<std::vector<api::Object>>(output);
}

bool Resource::Accept(Kind kind, const api::WatchEvent& frame, const SameTreeInputs& sameTree) {
  if (!frame.Object) return false;
  const api::Object& o = *frame.Object;
  if (o.APIVersion != api::WorkstationsGroupVersion() || o.Kind != kind.ObjectKind() ||
      o.Metadata.Namespace.empty() || o.Metadata.Name.empty() || o.Metadata.UID.empty()) {
    return false;
  }
  const Identity k = key(o);
  // Sessions draw no tree, so only the other kinds need the row as it was.
  std::optional<api::Object> before;
  if (kind != AgentSessions) {
    if (const api::Object* cur = Find(k)) before = *cur;
  }

  bool treeChanged = false;
  if (Apply(frame, acceptNewFor(kind))) {
    if (kind != AgentSessions) {
      const api::Object* after = Find(k);
      if (before.has_value() != (after != nullptr)) {
        treeChanged = true;
      } else {
        treeChanged = !(sameTree && sameTree(kind.Resource(), *before, *after));
      }
    }
    if (kind != Workstations) updateChanging();
    Dirty = true;
  }

  // Only change frames are held: a bookmark carrying the same object must
  // not take the place of the change that came before it.
  if (kind == AgentSessions && changeType(frame.Type)) {
    held_frames_.insert_or_assign(incarnation(o), frame);
    if (page_replay_) page_replay_->Record(frame);
    return false;
  }
  return treeChanged;
}

qm::Result Resource::Project(Kind kind) const {
  qm::Result out = Result;
  if (kind == AgentSessions) {
    SessionPage page = page_.value_or(SessionPage{});
    page.Sessions = Snapshot();
    out.Output = EncodeSessionPage(page);
    out.Objects.reset();
  } else {
    auto objects = std::make_shared<const std::vector<api::Object>>(Snapshot());
    out.Output = base::EncodeJSON(*objects);
    out.Objects = std::move(objects);
  }
  out.Err.reset();
  return out;
}

void Resource::Stop() {
  ++Attempt;
  if (Cancel) {
    base::CancelFunc cancel = std::move(Cancel);
    Cancel = nullptr;
    cancel();
  }
  Opened = false;
  Result.Cursor.Heads.clear();
  ClearShadows();
  if (Loading()) ended_during_list_ = true;
}

void Resource::ResetScope() {
  Stop();
  if (cancel_reads_) cancel_reads_();
  cancel_reads_ = nullptr;
  read_ctx_.reset();
  Reset();
  Result = qm::Result{};
  page_.reset();
  Changing = false;
  Dirty = false;
  held_frames_.clear();
  page_replay_.reset();
  ListedAt = Time{};
  WatchAfter = Time{};
}

base::Context Resource::ReadContext(const base::Context& parent) {
  if (!read_ctx_) {
    auto [ctx, cancel] = base::WithCancel(parent);
    read_ctx_ = std::move(ctx);
    cancel_reads_ = std::move(cancel);
  }
  return *read_ctx_;
}

std::map<Incarnation, api::WatchEvent> Resource::TakeSessionFrames() {
  return std::exchange(held_frames_, {});
}

std::shared_ptr<PageReplay> Resource::BeginPageReplay() {
  page_replay_ = std::make_shared<PageReplay>();
  return page_replay_;
}

bool Resource::FinishPageReplay(const std::shared_ptr<PageReplay>& replay) {
  if (!replay || replay != page_replay_) return false;
  page_replay_.reset();
  return true;
}

bool Resource::endedBy(const api::Object& o) {
  if (!o.Status.is_object()) return false;
  auto it = o.Status.find("endedBy");
  return it != o.Status.end() && !it->is_null();
}

bool Resource::admits(const api::Object& o) const {
  if (LivePhase(phaseOf(o))) return true;
  return Search.empty() && (!page_ || page_->Continue.empty());
}

AcceptNew Resource::acceptNewFor(Kind kind) const {
  if (kind != AgentSessions) return {};
  return [this](const api::Object& o) { return admits(o); };
}

void Resource::updateChanging() {
  Changing = Any([](const api::Object& o) { return startingPhase(phaseOf(o)); });
}

}  // namespace qm::fleetwatch
