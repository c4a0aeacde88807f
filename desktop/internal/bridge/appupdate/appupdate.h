// Client updates: the update notice built from the tool's record at every
// status read, the check the user asks for and the line it ends with, the
// installation of a newer tool, and their page calls.
//
// The App builds one Service and hands it what it needs of the rest
// through Deps; the Service never sees the App:
//
//   appupdate::Service updates({.mu = &mu_, .notice = &state_.ClientUpdate.Text, ...});
//   updates.registerCalls(table);            // while the call table is built
//   updates.applyRecordLocked(record);       // the status read, under mu_
//
// A check reads the status at once and, beside it, runs `version --check`,
// which rewrites the record; a second status read then waits for the first
// to end, so the notice the check leaves is never built from a record older
// than the first read's. One check and one installation at a time: a
// second ask while one runs is a no-op.
//
// Thread-safety: every method may be called from any thread. The App lock
// (Deps::mu, the one lock of the App) guards the State records this
// Service writes (Deps::notice, Deps::checkLine) and reads (Deps::version,
// Deps::firstOriginLocked), and the busy marks. Methods whose names end in
// Locked expect that lock held; the others take it briefly and never hold
// it across a tool run, a push or another Deps function but those marked
// Locked. The Service has no fields of its own to guard and no lock of its
// own: the lock order is the App's.
#ifndef DESKTOP_INTERNAL_BRIDGE_APPUPDATE_APPUPDATE_H_
#define DESKTOP_INTERNAL_BRIDGE_APPUPDATE_APPUPDATE_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/pagecall/marks.h"
#include "internal/clientupdate/clientupdate.h"

namespace qm::bridge::appupdate {

// What the Service needs of the rest of the App. Every member is set.
struct Deps {
  // The App lock and the State records it guards that the Service writes:
  // the notice's JSON text (the State's clientUpdate) and the line a check
  // ended with (updateCheck).
  std::mutex* mu = nullptr;
  std::string* notice = nullptr;
  std::string* checkLine = nullptr;
  // What a notice is for: the tool's version the status read found, and
  // the JSON text of the first control plane's row (empty: none).
  // REQUIRES: mu held, for both.
  const std::string* version = nullptr;
  std::function<std::string()> firstOriginLocked;
  // Ends when the App closes.
  base::Context ctx;
  // Starts fn in a task of its own, or logs that the work named name was
  // dropped while the App closes.
  std::function<void(std::string_view name, std::function<void()> fn)> spawnAction;
  // Writes the state to the page. REQUIRES: mu not held.
  std::function<void()> push;
  // One status read, applied and pushed. REQUIRES: mu not held.
  std::function<void()> refreshStatus;
  // Forgets the tool's version learnt beside the daemon's, so the next
  // status read asks the tool. REQUIRES: mu not held.
  std::function<void()> forgetBundledVersion;
  // The page's busy marks and action error; the lock they speak of is mu.
  ActionMarks marks;
  // An information line of no row in the action error, bounded to one
  // line. REQUIRES: mu held.
  std::function<void(std::string msg)> noticeLocked;
};

class Service {
 public:
  explicit Service(Deps deps);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "checkForUpdates" and "installUpdate"; neither is held back by a route
  // switch.
  void registerCalls(CallTable& table);

  // The notice from the tool's record, for the first control plane and the
  // tool's version. REQUIRES: mu held.
  void applyRecordLocked(const clientupdate::Record& r);

 private:
  // The first control plane's address. REQUIRES: mu held.
  std::string firstOriginURLLocked() const;
  // The check line for a check begun at started.
  std::string updateCheckLine(base::NanoTime started);
  // One check at a time; answers at once, the line arrives in the State.
  void checkForUpdates();
  // Runs the tool's upgrade in a task of its own.
  CallResult installUpdate();

  const Deps deps_;
};

}  // namespace qm::bridge::appupdate

#endif  // DESKTOP_INTERNAL_BRIDGE_APPUPDATE_APPUPDATE_H_
