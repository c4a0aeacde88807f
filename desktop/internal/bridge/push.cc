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

State App::stateCopyLocked(std::vector<terminaltree::Row>* drawnTree, rowsToWrite* rows) {
  // These change the stored document.
  state_.Delivery = ++stateDelivery_;
  if (state_.LocalRuntime) state_.RuntimeClass = state_.LocalRuntime->StatusClass;
  state_.EmptyFleet = qm::FoldEmptyFleets(state_.LocalRuntime.has_value(), state_.LoggedIn,
                                          state_.LocalProvider.LocalUnavailable);
  foldWorkstationsHostLocked();
  state_.ErrorLogRevision = errorLogRevisionLocked();

  // Derived texts are computed on a copy and never stored. No derivation
  // reads the workstation rows, so with rows given they stay out of the
  // copy and only the changed ones are copied.
  std::optional<State> made;
  if (rows != nullptr) {
    std::vector<Workstation> stored = std::move(state_.Workstations);
    try {
      made.emplace(state_);
    } catch (...) {
      state_.Workstations = std::move(stored);
      throw;
    }
    state_.Workstations = std::move(stored);
    rowsToWriteLocked(*rows);
  } else {
    made.emplace(state_);
  }
  State& copy = *made;
  applyRouteDecisions(copy);
  copy.TermsAgreement = desktopTermsStateLocked();
  clearTerminalTree(copy);
  if (copy.Routes.Terminals) terminalTreeLocked(copy, drawnTree);
  githubViewLocked(copy);
  return std::move(copy);
}

void App::rowsToWriteLocked(rowsToWrite& out) {
  const std::vector<Workstation>& rows = state_.Workstations;
  // Rows past the end of a fleet that shrank are freed after the lock.
  while (rowTexts_.size() > rows.size()) {
    out.retired.push_back(std::move(rowTexts_.back()));
    rowTexts_.pop_back();
  }
  rowTexts_.resize(rows.size());
  out.texts.assign(rows.size(), nullptr);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row equal to the one last written keeps its text: comparing costs
    // a fraction of copying the row and writing it again.
    if (rowTexts_[i] != nullptr && rowTexts_[i]->row == rows[i]) {
      out.texts[i] = rowTexts_[i];
    } else {
      out.fresh.emplace_back(i, rows[i]);
    }
  }
}

std::vector<App::writtenRowRef> App::writeRows(rowsToWrite rows) {
  std::vector<std::pair<std::size_t, writtenRowRef>> made;
  made.reserve(rows.fresh.size());
  for (auto& [at, row] : rows.fresh) {
    auto written = std::make_shared<writtenRow>();
    base::JSONCodec<Workstation>::Write(row, written->text);
    written->row = std::move(row);
    rows.texts[at] = written;
    made.emplace_back(at, std::move(written));
  }
  if (!made.empty()) {
    std::lock_guard lock(mu_);
    // A push that ran meanwhile may have stored a newer row at the same
    // place; either one stands until the next comparison. What is replaced
    // is freed after the lock.
    for (auto& [at, written] : made) {
      if (at < rowTexts_.size()) std::swap(rowTexts_[at], written);
    }
  }
  return std::move(rows.texts);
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
// The workstation rows as written while they are kept apart: "workstations"
// is the ninth key of the top level, after keys whose texts are quoted, so
// its first occurrence is the top-level one.
constexpr std::string_view kRowsAbsent = "\"workstations\":null";

}  // namespace

base::Expected<std::string> App::compose(const writtenState& doc, std::string_view prefix,
                                         std::string_view suffix) {
  const std::string_view text = doc.doc;
  const std::size_t at = text.find(kZeroDelivery);
  if (at == std::string_view::npos || (!doc.rows.empty() && doc.rowsAt < at)) {
    return base::Fail("the state document has no delivery number");
  }
  const std::size_t zero = at + kZeroDelivery.size() - 1;
  const std::string number = std::to_string(doc.delivery);
  try {
    std::size_t size = prefix.size() + text.size() + number.size() + suffix.size() + 2;
    for (const writtenRowRef& r : doc.rows) size += r->text.size() + 1;
    std::string out;
    out.reserve(size);
    out.append(prefix).append(text.substr(0, zero)).append(number);
    if (doc.rows.empty()) {
      out.append(text.substr(zero + 1));
    } else {
      // The rows in place of the null that held their place, as the list's
      // own writer would have written them.
      out.append(text.substr(zero + 1, doc.rowsAt - zero - 1));
      out += '[';
      for (std::size_t i = 0; i < doc.rows.size(); ++i) {
        if (i > 0) out += ',';
        out.append(doc.rows[i]->text);
      }
      out += ']';
      out.append(text.substr(doc.rowsAt + 4));
    }
    out.append(suffix);
    return out;
  } catch (const std::bad_alloc&) {
    return base::Fail("out of memory");
  }
}

base::Expected<App::writtenState> App::writeComparable(State copy, rowsToWrite rows) {
  const std::uint64_t delivery = copy.Delivery;
  copy.Delivery = 0;
  copy.Workstations.clear();
  std::vector<writtenRowRef> texts;
  try {
    texts = writeRows(std::move(rows));
  } catch (const std::bad_alloc&) {
    return base::Fail("out of memory");
  }
  // Documents change little from one push to the next: the last one's size,
  // with some slack, is room enough for nearly every one.
  const std::size_t last = writtenBytes_.load(std::memory_order_relaxed);
  base::Expected<std::string> doc = writeState(copy, {}, last + last / 8);
  if (!doc) return base::Fail(doc.error());
  writtenBytes_.store(doc->size(), std::memory_order_relaxed);
  writtenState out{std::move(*doc), std::string::npos, std::move(texts), delivery};
  if (!out.rows.empty()) {
    out.rowsAt = out.doc.find(kRowsAbsent);
    if (out.rowsAt == std::string::npos) {
      return base::Fail("the state document has no workstation list");
    }
    out.rowsAt += kRowsAbsent.size() - 4;
  }
  return out;
}

bool App::writtenState::sameAs(const writtenState& other) const {
  if (rowsAt != other.rowsAt || rows.size() != other.rows.size() || doc != other.doc) {
    return false;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != other.rows[i] && rows[i]->text != other.rows[i]->text) return false;
  }
  return true;
}

bool App::noteDelivered(const writtenState& doc, bool sendIfSame) {
  std::lock_guard lock(deliveredMu_);
  // The page keeps the document with the highest delivery number it got:
  // an older one is dropped there anyway, and one equal to what it holds
  // would only cost the page a redraw.
  if (doc.delivery < delivered_.delivery) return false;
  const bool same = delivered_.delivery != 0 && doc.sameAs(delivered_);
  delivered_.delivery = doc.delivery;
  if (same) return sendIfSame;
  // The rows are shared with the written-row cache, not copied.
  delivered_.doc = doc.doc;
  delivered_.rowsAt = doc.rowsAt;
  delivered_.rows = doc.rows;
  return true;
}

base::Expected<std::string> App::snapshot() {
  std::optional<State> copy;
  std::vector<terminaltree::Row> drawnTree;
  rowsToWrite rows;
  {
    std::lock_guard lock(mu_);
    copy = stateCopyLocked(&drawnTree, &rows);
  }
  writeTerminalTree(*copy, drawnTree);
  drawnTree = {};
  // Written without the lock, as push does: a whole fleet's document takes
  // milliseconds that page calls and pushes should not wait through.
  base::Expected<writtenState> doc = writeComparable(std::move(*copy), std::move(rows));
  copy.reset();
  if (!doc) return base::Fail(doc.error());
  // The page takes the answer as its state: later pushes compare with it.
  noteDelivered(*doc, true);
  return compose(*doc, "", "");
}

void App::push() {
  std::optional<State> copy;
  std::vector<terminaltree::Row> drawnTree;
  rowsToWrite rows;
  {
    std::lock_guard lock(mu_);
    copy = stateCopyLocked(&drawnTree, &rows);
  }
  writeTerminalTree(*copy, drawnTree);
  drawnTree = {};
  pushAttention();
  // The copy is this push's alone: written without the lock, so page calls
  // and readers wait only for the copy, not for the writing. Rows that did
  // not change since they were last written keep their texts.
  base::Expected<writtenState> doc = writeComparable(std::move(*copy), std::move(rows));
  copy.reset();
  // Only a document that differs from the one the page holds is sent: the
  // page's redraw of a whole fleet costs far more than this comparison.
  if (doc && !noteDelivered(*doc, false)) {
    flushErrorLog();
    return;
  }
  base::Expected<std::string> script = doc ? compose(*doc, "window.__qmPush(", ")")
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
