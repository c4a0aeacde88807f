// The session side views the page reads (outline, notes, people, presence)
// and the record download with its cancellation.
//
// A side view's body is the daemon's JSON: it reaches the page as one
// parsed value inside the answer, never as text spliced into it, so an
// answer that is not one JSON value cannot break out of its place.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/json/number.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/session_record.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/session_routes.h"

namespace qm::bridge {
namespace {

const base::Error errSessionsOff{"sessions is not enabled"};

CallResult fail(base::Error err) { return std::unexpected(callreply::CallError(std::move(err))); }

// Gives "" for a missing or non-string argument as well as for an empty one, so a caller rejects
// all three with one empty() test.
std::string nonEmptyString(const Args& args, std::size_t n) {
  if (n >= args.size() || !args.at(n).is_string()) return "";
  return args.at(n).get<std::string>();
}

}  // namespace

// Stops at the first bad argument. Messages count arguments from 1: with two cursors want is 5,
// and a bad last cursor is reported as argument 5.
base::Expected<sessionRouteTarget> sessionRouteArgs(std::string_view fn, const Args& args,
                                                    std::size_t cursors) {
  const std::size_t want = 3 + cursors;
  // The count comes first, so the at(i) reads below stay in range.
  if (args.size() != want) {
    return base::Fail(fmt::format("{} takes {} arguments, got {}", fn, want, args.size()));
  }
  sessionRouteTarget t;
  std::string* parts[] = {&t.ns, &t.name, &t.uid};
  for (std::size_t i = 0; i < 3; ++i) {
    *parts[i] = nonEmptyString(args, i);
    if (parts[i]->empty())
      return base::Fail(fmt::format("{}: argument {} is not a non-empty string", fn, i + 1));
  }
  for (std::size_t i = 3; i < want; ++i) {
    // A value such as -1 or 1.5 yields no number and is refused, not rounded or wrapped.
    std::optional<std::uint64_t> n = base::ExactUint64(args.at(i));
    if (!n) return base::Fail(fmt::format("{}: argument {} is not a non-negative integer", fn, i + 1));
    t.cursors.push_back(*n);
  }
  return t;
}

// Builds the page's answer from a route read. A refusal is a successful call with refused set and,
// when there is one, the message; an allowed read with an empty body leaves the body key out.
CallResult App::answerSessionRoute(std::string_view fn, const qm::SessionRouteRead& read) {
  nlohmann::ordered_json answer;
  answer["refused"] = read.Refused;
  if (read.Refused) {
    base::Logf("bridge {}: the route refused the read", fn);
    if (!read.Message.empty()) answer["message"] = read.Message;
  } else if (!read.Body.empty()) {
    // Parsing without exceptions gives a discarded value for bad JSON, which fails the call. The
    // ordered type keeps the daemon's key order, so {"b":1,"a":2} is not sorted.
    nlohmann::ordered_json body = nlohmann::ordered_json::parse(read.Body, nullptr, false);
    if (body.is_discarded()) return fail(base::Error("the daemon's answer did not decode"));
    answer["body"] = std::move(body);
  }
  // Invalid UTF-8, which a refusal message might hold, is replaced; the default handler would
  // throw from dump.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The session is read by ns and name alone, and the uid is compared with the answer afterwards.
// The two cursors go along as the transcript position.
CallResult App::sessionOutline(const Args& args) {
  if (!host_.SessionsEnabled) return fail(errSessionsOff);
  base::Expected<sessionRouteTarget> t = sessionRouteArgs("sessionOutline", args, 2);
  if (!t) return fail(t.error());
  base::Expected<qm::SessionRouteRead> read =
      qm::SessionOutline(ctx_, t->ns, t->name, qm::TranscriptCursor{t->cursors[0], t->cursors[1]});
  if (!read) return fail(read.error());
  // Answered before the uid check: a refusal need not name a session and would otherwise be
  // reported as another session's outline.
  if (read->Refused) return answerSessionRoute("sessionOutline", *read);
  // Another incarnation's outline would show turns this session never had.
  const nlohmann::json doc = nlohmann::json::parse(read->Body, nullptr, false);
  const nlohmann::json* uid = nullptr;
  // Each level is tested before it is entered, because operator[] on a const json must not be
  // given a missing key. A body that did not parse is no object, so it also leaves uid null.
  if (doc.is_object() && doc.contains("session") && doc["session"].is_object() &&
      doc["session"].contains("uid")) {
    uid = &doc["session"]["uid"];
  }
  if (uid == nullptr || !uid->is_string() || uid->get<std::string>() != t->uid)
    return fail(base::Error("the outline belongs to another session than the one asked for"));
  return answerSessionRoute("sessionOutline", *read);
}

// Shared by the notes and people views. The uid must be a non-empty string but is not compared
// with the answer.
CallResult App::sessionWholeRoute(std::string_view fn, const Args& args,
                                  const sessionRouteReader& reader) {
  if (!host_.SessionsEnabled) return fail(errSessionsOff);
  base::Expected<sessionRouteTarget> t = sessionRouteArgs(fn, args, 0);
  if (!t) return fail(t.error());
  base::Expected<qm::SessionRouteRead> read = reader(ctx_, t->ns, t->name);
  if (!read) return fail(read.error());
  return answerSessionRoute(fn, *read);
}

CallResult App::sessionPresence(const Args& args) {
  if (!host_.SessionsEnabled) return fail(errSessionsOff);
  if (args.size() != 2)
    return fail(base::Error(fmt::format("sessionPresence takes 2 arguments, got {}", args.size())));
  const std::string ns = nonEmptyString(args, 0);
  if (ns.empty()) return fail(base::Error("sessionPresence: argument 1 is not a non-empty string"));
  std::vector<std::string> names;
  const nlohmann::json& list = args.at(1);
  // ok stops the loop at the first bad entry and refuses an empty list outright, so the daemon is
  // asked only with a complete list of names.
  bool ok = list.is_array() && !list.empty();
  for (std::size_t i = 0; ok && i < list.size(); ++i) {
    ok = list[i].is_string() && !list[i].get<std::string>().empty();
    if (ok) names.push_back(list[i].get<std::string>());
  }
  if (!ok) return fail(base::Error("sessionPresence: argument 2 is not a list of session names"));
  base::Expected<qm::SessionRouteRead> read = qm::SessionPresence(ctx_, ns, names);
  if (!read) return fail(read.error());
  return answerSessionRoute("sessionPresence", *read);
}

// Registers a download before it starts, so the page has an id to cancel by while the download
// call is still running. The context derives from ctx_, so it ends with that one too. The entry
// stays until it is cancelled or its download returns.
std::uint64_t App::prepareSessionRecord() {
  std::lock_guard lock(mu_);
  const std::uint64_t id = ++recordNext_;
  auto [ctx, cancel] = base::WithCancel(ctx_);
  recordCancels_.emplace(id, recordRequest{std::move(ctx), std::move(cancel)});
  return id;
}

// Serves both the page's cancel and the cleanup of a download. An unknown id is ignored, so
// whichever comes second does nothing.
void App::cancelSessionRecord(std::uint64_t id) {
  std::optional<recordRequest> taken;
  {
    std::lock_guard lock(mu_);
    auto it = recordCancels_.find(id);
    if (it == recordCancels_.end()) return;
    // Taking the entry out under the lock means one caller at most gets to cancel it.
    taken = std::move(it->second);
    recordCancels_.erase(it);
  }
  // Called after mu_ is released, so anything the cancel sets off can take the lock.
  taken->cancel();
}

// Runs a prepared download. An id that was never prepared, was cancelled or was already used
// answers the word "cancelled" as a success, not as an error.
base::Expected<std::string> App::downloadSessionRecord(std::uint64_t id, const std::string& ns,
                                                       const std::string& name,
                                                       const std::string& uid) {
  base::Context ctx;
  {
    std::lock_guard lock(mu_);
    auto it = recordCancels_.find(id);
    if (it == recordCancels_.end()) return std::string("cancelled");
    // A copy, because a cancel may erase the entry while the save runs; the cancel still reaches
    // this context.
    ctx = it->second.ctx;
  }
  // Whatever happens from here, the entry ends with this call.
  struct finish {
    App* app;
    std::uint64_t id;
    // Runs on each return below, so one id serves one download even when it fails. The lock above
    // is released by then, which matters because cancelSessionRecord takes mu_ itself.
    ~finish() { app->cancelSessionRecord(id); }
  } done{this, id};
  if (ns.empty() || name.empty() || uid.empty()) return base::Fail("the session is not available");
  // Checked before the save, so no record is fetched that could not be stored.
  if (!host_.ChooseSave) return base::Fail("this version of the app cannot save files");
  return qm::SaveSessionBundle(ctx, ns, name, uid, SessionRecordChooser(host_.ChooseSave, ns, name));
}

// The handlers capture this, so they must not be called once the App is gone.
void App::registerSessionRouteCalls(CallTable& table) {
  table.Add("sessionOutline", [this](const Call& c) { return sessionOutline(c.args); });
  table.Add("sessionNotes", [this](const Call& c) {
    return sessionWholeRoute(c.fn, c.args, [](const base::Context& ctx, std::string_view ns,
                                              std::string_view name) {
      return qm::SessionNotes(ctx, ns, name);
    });
  });
  table.Add("sessionPeople", [this](const Call& c) {
    return sessionWholeRoute(c.fn, c.args, [](const base::Context& ctx, std::string_view ns,
                                              std::string_view name) {
      return qm::SessionPeople(ctx, ns, name);
    });
  });
  table.Add("sessionPresence", [this](const Call& c) { return sessionPresence(c.args); });
  table.Add("prepareSessionRecord", [this](const Call&) -> CallResult {
    // The digits are already valid JSON, unlike the download's word below, which has to be encoded
    // as a string.
    return std::to_string(prepareSessionRecord());
  });
  table.Add("cancelSessionRecord", [this](const Call& c) -> CallResult {
    // Ids are handed out from 1, so an id left at 0 matches no entry.
    std::uint64_t id = 0;
    arg(c.args, 0, id);
    cancelSessionRecord(id);
    return std::string("null");
  });
  table.Add("downloadSessionRecord", [this](const Call& c) -> CallResult {
    std::uint64_t id = 0;
    arg(c.args, 0, id);
    base::Expected<std::string> word =
        downloadSessionRecord(id, argStr(c.args, 1), argStr(c.args, 2), argStr(c.args, 3));
    if (!word) return fail(word.error());
    return base::EncodeJSON(*word);
  });
}

}  // namespace qm::bridge
