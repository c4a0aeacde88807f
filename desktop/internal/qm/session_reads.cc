// Session lists, further pages, single sessions and prompt heads: the
// daemon first, the tool when the daemon cannot be asked.
#include "desktop/internal/qm/session_reads.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/fleet_sessions.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_name_check.h"

namespace qm {
namespace {

// Wall clock time, because the gates compare it with timestamps stored in the objects. The cast is
// needed where the system clock ticks more coarsely than a nanosecond.
base::NanoTime systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Shared by the first page and the further ones; cont is unset for the first. Whichever source
// answers, its Result goes through the same projection, so callers can't tell the daemon's page
// from the tool's.
std::pair<AgentSessionPage, Result> listPage(const base::Context& ctx, std::string_view search,
                                             std::optional<std::string_view> cont,
                                             const std::vector<SessionReadOption>& opts,
                                             const Launcher& launcher) {
  const sessionReadOptions o = readOptionsOf(opts);
  // An empty optional means that the daemon gave no answer to use and the tool has to be run. A
  // Result that is present, even a failed one, is final and doesn't lead to a second attempt.
  std::optional<Result> r =
      fromAPI(apiread::FleetAgentSessions(ctx, apiSocket(), sessionReadTimeout, search,
                                          cont.value_or(""), agentSessionListFields(), o.mine));
  if (!r) {
    std::vector<std::string> args{"agentsession", "recent", "-A"};
    // The tool gets the flag only when a token was passed, while the daemon call above takes an
    // empty string for the first page.
    if (cont) {
      args.emplace_back("--continue");
      args.emplace_back(*cont);
    }
    if (o.mine) args.emplace_back("--mine");
    if (!search.empty()) {
      args.emplace_back("--search");
      args.emplace_back(search);
    }
    r = RunContext(ctx, sessionReadTimeout, std::move(args), launcher);
  }
  // With fill on, this may read missing prompt heads before it builds the rows, so it can take
  // longer than the list read itself. A failed read comes back with an empty page and no error
  // here, and its own failure then reaches the caller unchanged.
  auto [page, err] = projectAgentSessionDocument(ctx, *r, o.excerpts.get(), systemNow(), true);
  if (err) {
    // The projection error is moved into the Result, so a caller has one place to look. The read
    // itself succeeded, and without this a refused page would pass for an empty list.
    r->Err = base::Error("decode agent-session list", *err);
    return {AgentSessionPage{}, std::move(*r)};
  }
  return {std::move(page), std::move(*r)};
}

// The kind and metadata of a single read's answer.
struct sessionHead {
  std::string kind{};
  struct meta {
    std::string name{};
    std::string ns{};
    static const base::FieldSet<meta>& JSONFields() {
      // The member can't be called namespace, a reserved word in C++, so the table maps the JSON
      // key to ns.
      static const base::FieldSet<meta> fields{{"name", &meta::name}, {"namespace", &meta::ns}};
      return fields;
    }
  } metadata{};
  static const base::FieldSet<sessionHead>& JSONFields() {
    static const base::FieldSet<sessionHead> fields{{"kind", &sessionHead::kind},
                                                    {"metadata", &sessionHead::metadata}};
    return fields;
  }
};

}  // namespace

SessionReadOption WithOwnSessions(bool mine) {
  return [mine](sessionReadOptions& o) { o.mine = mine; };
}

SessionReadOption WithPromptExcerpts(std::shared_ptr<promptexcerpts::Set> excerpts) {
  // Shares ownership of the set with the options of each read. The pointer is copied, not moved
  // out, so the same option can serve several reads and they all use one set.
  return [excerpts = std::move(excerpts)](sessionReadOptions& o) { o.excerpts = excerpts; };
}

// Options run in the order given, so a later one overrides an earlier one that sets the same
// field. Unset options are skipped.
sessionReadOptions readOptionsOf(const std::vector<SessionReadOption>& opts) {
  sessionReadOptions o;
  for (const SessionReadOption& opt : opts) {
    if (opt) opt(o);
  }
  return o;
}

// The paths a list read asks the daemon for. When the projection starts to use another field, its
// path belongs here as well; otherwise list rows could lack a value that a single read, which
// doesn't use this list, does show.
const std::vector<std::string>& agentSessionListFields() {
  static const std::vector<std::string> fields{
      "metadata.annotations",
      "metadata.origin",
      "spec.agent",
      "spec.model",
      "spec.modelParams.effort",
      "spec.prompt.inline",
      "spec.prompt.artifactRef",
      "spec.workstationRef.name",
      "spec.workstationRef.uid",
      "spec.workstationPoolRef.name",
      "spec.displayName",
      "spec.stopped",
      "spec.done",
      "spec.restartNonce",
      "spec.takesTurns",
      "spec.lifecycle.resumeWindow",
      "status.lifecycle.resumeWindow",
      "status.cronAgentSessionUID",
      "status.lifecycle.maxCost",
      "status.lifecycle.maxDuration",
      "status.lifecycle.startDeadline",
      "status.lifecycle.maxAutoResumes",
      "status.runTime",
      "status.autoResume.count",
      "status.phase",
      "status.workstation",
      "status.workstationUID",
      "status.lastActivity",
      "status.workstationAgentSilentSince",
      "status.startWait",
      "status.startedAt",
      "status.pendingRequest",
      "status.inputOutcome",
      "status.acceptedInput.id",
      "spec.input.id",
      "spec.input.kind",
      "spec.input.sentBy",
      "status.usage",
      "status.usageCompleteness",
      "status.cost",
      "status.network",
      "status.stoppedBy",
      "status.doneBy",
      "status.resumedBy",
      "status.contextWindow",
      "status.transcript.store",
      "status.endedBy",
      "status.restartNonce",
      "status.agentSessionID",
      "status.steps",
  };
  return fields;
}

std::pair<AgentSessionPage, Result> ListAgentSessions(const base::Context& ctx,
                                                      std::string_view search,
                                                      const std::vector<SessionReadOption>& opts,
                                                      const Launcher& launcher) {
  return listPage(ctx, search, std::nullopt, opts, launcher);
}

std::pair<AgentSessionPage, Result> ListMoreAgentSessions(
    const base::Context& ctx, std::string_view search, std::string_view cont,
    const std::vector<SessionReadOption>& opts, const Launcher& launcher) {
  return listPage(ctx, search, cont, opts, launcher);
}

// Makes sure that an answer is the session that was asked for before anyone uses its text. On
// success the trimmed document comes back with the Result; on failure the text is empty and the
// Result says why, so callers must test the Result first.
std::pair<std::string, Result> checkedSessionSource(Result r, std::string_view ns,
                                                    std::string_view name) {
  if (!r.OK()) return {std::string(), std::move(r)};
  // A copy of its own, because r is moved into the returned pair while the text is still needed.
  std::string text(base::TrimSpace(r.Output));
  base::Expected<sessionHead> head = base::DecodeJSON<sessionHead>(text);
  if (!head) {
    r.Err = base::Error("decode session", head.error());
    return {std::string(), std::move(r)};
  }
  // All three must agree. If session "s" in "team" was asked for and a Workstation "a" came back,
  // the error reads: the read answered Workstation "a" in "team", not session "s" in "team".
  if (head->kind != "AgentSession" || head->metadata.ns != ns || head->metadata.name != name) {
    r.Err =
        base::Error(fmt::format("the read answered {} {} in {}, not session {} in {}", head->kind,
                                base::Quote(head->metadata.name), base::Quote(head->metadata.ns),
                                base::Quote(name), base::Quote(ns)));
    return {std::string(), std::move(r)};
  }
  return {std::move(text), std::move(r)};
}

std::pair<AgentSession, Result> ReadAgentSession(const base::Context& ctx, std::string_view ns,
                                                 std::string_view name,
                                                 const std::vector<SessionReadOption>& opts,
                                                 const Launcher& launcher) {
  // Checked before either source is asked, since the name becomes a bare argument of the tool and
  // could otherwise be taken for an option.
  if (auto usable = checkSessionName(ns, name); !usable) {
    Result r;
    r.Err = usable.error();
    return {AgentSession{}, std::move(r)};
  }
  std::optional<Result> r =
      fromAPI(apiread::DeviceAgentSession(ctx, apiSocket(), sessionReadTimeout, ns, name));
  if (!r) {
    r = RunContext(ctx, sessionReadTimeout,
                   {"agentsession", "get", std::string(name), "-n", std::string(ns), "-o", "json"},
                   launcher);
  }
  auto [text, checked] = checkedSessionSource(std::move(*r), ns, name);
  if (!checked.OK()) return {AgentSession{}, std::move(checked)};
  api::Object o;
  if (auto decoded = api::DecodeObject(text, &o); !decoded) {
    checked.Err = decoded.error();
    return {AgentSession{}, std::move(checked)};
  }
  // The earlier check compared kind, name and namespace. This one adds what a row also depends on:
  // the API the object belongs to and its uid.
  if (auto ok = checkSessionObject(o); !ok) {
    checked.Err = ok.error();
    return {AgentSession{}, std::move(checked)};
  }
  const sessionReadOptions options = readOptionsOf(opts);
  // Has to come before the projection, which gets the set as const and can use only the excerpts
  // it already holds.
  if (options.excerpts) options.excerpts->Fill(ctx, std::span(&o, 1));
  std::vector<AgentSession> rows = projectAgentSessions(std::span(&o, 1), options.excerpts.get());
  // One object gives exactly one row, so front() is valid here.
  return {std::move(rows.front()), std::move(checked)};
}

// Sorts out unusable names, asks the daemon for the rest, and runs the tool only if that call
// itself fails. The result keeps apart prompts that were read, names left unread, a route that
// doesn't exist and a read that failed.
promptexcerpts::Heads readPromptHeads(const base::Context& ctx, const std::string& ns,
                                      const std::vector<std::string>& names,
                                      const Launcher& launcher) {
  using promptexcerpts::Heads;
  // Names that would reach the tool as options are never asked for; they
  // count as unread, so that they leave no entry in the set.
  std::vector<std::string> usable;
  std::set<std::string> skipped;
  usable.reserve(names.size());
  for (const std::string& name : names) {
    // The namespace is part of the check, so a bad one puts every name among the skipped and the
    // function returns without asking anyone.
    if (checkSessionName(ns, name)) {
      usable.push_back(name);
    } else {
      skipped.insert(name);
    }
  }
  if (usable.empty()) return Heads{.Unread = std::move(skipped)};

  base::Expected<apiread::PromptExcerptsRead> read =
      apiread::PromptExcerpts(ctx, apiSocket(), promptReadTimeout, ns, usable);
  if (read) {
    // A missing or refused route is still an answer from the daemon, so both end here and the tool
    // isn't tried.
    if (read->Route.Missing) return Heads{.Missing = true, .Unread = std::move(skipped)};
    if (read->Route.Refused || !read->Prompts) return Heads{.Failed = true};
    Heads h{.Unread = std::move(skipped)};
    // Keyed by name, so if the daemon lists a name twice the later entry stays.
    for (const api::AgentSessionPromptExcerpt& e : read->Prompts->Sessions) h.ByName[e.Name] = e;
    return h;
  }
  std::vector<std::string> args{"agentsession", "inputs"};
  args.insert(args.end(), usable.begin(), usable.end());
  args.insert(args.end(), {"-n", ns, "-o", "json"});
  const Result r = RunContext(ctx, promptReadTimeout, std::move(args), launcher);
  base::Expected<std::vector<promptexcerpts::Answer>> answers =
      promptexcerpts::ParseAnswers(r.Output);
  // The output is parsed before the exit code counts, because the tool can fail and still have
  // printed some answers. With three names, exit code 1 and two answers, those two are used; a
  // failure with an empty list counts as failed altogether.
  if (!answers) return Heads{.Failed = true};
  if (!r.OK() && answers->empty()) return Heads{.Failed = true};
  // Passing on whether the run succeeded lets the names without an answer be judged differently
  // after a partial failure.
  Heads h = promptexcerpts::HeadsFromAnswers(ns, usable, *answers, r.OK());
  h.Unread.merge(skipped);
  return h;
}

std::shared_ptr<promptexcerpts::Set> NewPromptExcerpts(const Launcher& launcher) {
  // The launcher is captured by copy, since the set keeps this callback and calls it long after
  // the reference passed in here may have gone.
  return std::make_shared<promptexcerpts::Set>([launcher](const base::Context& ctx,
                                                          const std::string& ns,
                                                          const std::vector<std::string>& names) {
    return readPromptHeads(ctx, ns, names, launcher);
  });
}

}  // namespace qm
