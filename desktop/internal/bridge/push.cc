// Writing the page state and publishing it: push, snapshot and the badge.
#include <algorithm>
#include <new>
#include <optional>

#include "base/json/record.h"
#include "base/json/write.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/raw_json_codec.h"
#include "desktop/internal/bridge/script_safe.h"

namespace qm::bridge {

namespace {

// Rough sizes of the written document's parts, for reserving its room.
constexpr std::size_t kStateBaseBytes = 16 << 10;
constexpr std::size_t kWorkstationRowBytes = 1200;
constexpr std::size_t kSessionRowBytes = 400;

// The terminal tree's keys are derived at every writing and never stored;
// with the terminals route off they go out empty.
void clearTerminalTree(State& s) {
  s.TerminalTree.clear();
  s.TerminalSelected.clear();
  s.TerminalSection.clear();
  s.TerminalCollapsed.clear();
  s.ProjectSummary.clear();
  s.TerminalOpen = RawJSON{};
  s.TerminalParked.clear();
  s.TerminalStrip = RawJSON{};
  s.TerminalSteps = RawJSON{"{}"};
}

}  // namespace

State App::stateCopyLocked(std::vector<terminaltree::Row>* drawnTree) {
  // These change the stored document.
  state_.Delivery = ++stateDelivery_;
  if (state_.LocalRuntime) state_.RuntimeClass = state_.LocalRuntime->StatusClass;
  state_.EmptyFleet = qm::FoldEmptyFleets(state_.LocalRuntime.has_value(), state_.LoggedIn,
                                          state_.LocalProvider.LocalUnavailable);
  foldWorkstationsHostLocked();
  state_.ErrorLogRevision = errorLogRevisionLocked();

  // Derived texts are computed on a copy and never stored.
  State copy = state_;
  applyRouteDecisions(copy);
  copy.TermsAgreement = desktopTermsStateLocked();
  clearTerminalTree(copy);
  if (copy.Routes.Terminals) terminalTreeLocked(copy, drawnTree);
  githubViewLocked(copy);
  return copy;
}

base::Expected<std::string> App::writeState(const State& copy, std::string prefix,
                                            std::size_t room) {
  try {
    // Room for the whole document up front: growing a half-megabyte string
    // step by step would copy it over and over, each time into fresh pages.
    prefix.reserve(prefix.size() +
                   std::max(room, kStateBaseBytes +
                                      copy.Workstations.size() * kWorkstationRowBytes +
                                      copy.Sessions.size() * kSessionRowBytes));
    base::JSONCodec<State>::Write(copy, prefix);
    return prefix;
  } catch (const std::bad_alloc&) {
    // The page keeps its last state; the caller logs the failure.
    return base::Fail("out of memory");
  }
}

namespace {

// The delivery number as written in a document whose number was left at 0.
// "delivery" is the third key of the top level, after two that never hold
// it, so its first occurrence is the top-level one.
constexpr std::string_view kZeroDelivery = "\"delivery\":0";

// prefix, then doc with its delivery number, then suffix, in one string.
base::Expected<std::string> withDelivery(std::string_view prefix, std::string_view doc,
                                         std::uint64_t delivery, std::string_view suffix = {}) {
  const std::size_t at = doc.find(kZeroDelivery);
  if (at == std::string_view::npos) {
    return base::Fail("the state document has no delivery number");
  }
  const std::size_t zero = at + kZeroDelivery.size() - 1;
  const std::string number = std::to_string(delivery);
  std::string out;
  out.reserve(prefix.size() + doc.size() + number.size() + suffix.size());
  out.append(prefix).append(doc.substr(0, zero)).append(number).append(doc.substr(zero + 1));
  out.append(suffix);
  return out;
}

}  // namespace

base::Expected<App::writtenState> App::writeComparable(State copy) {
  const std::uint64_t delivery = copy.Delivery;
  copy.Delivery = 0;
  // Documents change little from one push to the next: the last one's size,
  // with some slack, is room enough for nearly every one.
  const std::size_t last = writtenBytes_.load(std::memory_order_relaxed);
  base::Expected<std::string> doc = writeState(copy, {}, last + last / 8);
  if (!doc) return base::Fail(doc.error());
  writtenBytes_.store(doc->size(), std::memory_order_relaxed);
  return writtenState{std::move(*doc), delivery};
}

bool App::noteDelivered(const writtenState& doc, bool sendIfSame) {
  std::lock_guard lock(deliveredMu_);
  // The page keeps the document with the highest delivery number it got:
  // an older one is dropped there anyway, and one equal to what it holds
  // would only cost the page a redraw.
  if (doc.delivery < delivered_.delivery) return false;
  const bool same = delivered_.delivery != 0 && doc.doc == delivered_.doc;
  delivered_.delivery = doc.delivery;
  if (same) return sendIfSame;
  delivered_.doc = doc.doc;
  return true;
}

base::Expected<std::string> App::snapshot() {
  std::optional<State> copy;
  std::vector<terminaltree::Row> drawnTree;
  {
    std::lock_guard lock(mu_);
    copy = stateCopyLocked(&drawnTree);
  }
  writeTerminalTree(*copy, drawnTree);
  drawnTree = {};
  // Written without the lock, as push does: a whole fleet's document takes
  // milliseconds that page calls and pushes should not wait through.
  base::Expected<writtenState> doc = writeComparable(std::move(*copy));
  copy.reset();
  if (!doc) return base::Fail(doc.error());
  // The page takes the answer as its state: later pushes compare with it.
  noteDelivered(*doc, true);
  return withDelivery("", doc->doc, doc->delivery);
}

void App::push() {
  std::optional<State> copy;
  std::vector<terminaltree::Row> drawnTree;
  {
    std::lock_guard lock(mu_);
    copy = stateCopyLocked(&drawnTree);
  }
  writeTerminalTree(*copy, drawnTree);
  drawnTree = {};
  pushAttention();
  // The copy is this push's alone: written without the lock, so page calls
  // and readers wait only for the copy, not for the writing.
  base::Expected<writtenState> doc = writeComparable(std::move(*copy));
  copy.reset();
  // Only a document that differs from the one the page holds is sent: the
  // page's redraw of a whole fleet costs far more than this comparison.
  if (doc && !noteDelivered(*doc, false)) {
    flushErrorLog();
    return;
  }
  base::Expected<std::string> script =
      doc ? withDelivery("window.__qmPush(", doc->doc, doc->delivery, ")")
          : base::Expected<std::string>(base::Fail(doc.error()));
  if (script) {
    eval(scriptSafe(std::move(*script)));
  } else {
    base::Logf("bridge: could not write the page state: {}", script.error().Text());
  }
  flushErrorLog();
}

void App::pushAttention() {
  std::lock_guard order(attentionMu_);
  bool want = false;
  bool was = false;
  {
    std::lock_guard lock(mu_);
    want = state_.waiting();
    was = attention_;
    attention_ = want;
  }
  if (want != was && host_.Attention) host_.Attention(want);
}

}  // namespace qm::bridge
