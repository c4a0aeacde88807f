/*
 * Turns typed arguments into Requests, each a method and a target, without sending anything.
 * Single objects go through namespaced(), namespace collections through namespacedList2() under
 * wsPath(), while the device routes spell out their own prefix. Where a route takes parameters,
 * the pairs are gathered first and withQuery() appends them last, so an empty set leaves the bare
 * path. The helpers in the unnamed namespace hold what several routes share: the session sub-path,
 * the run and seq pair, and the repeated session parameter.
 */
#include "internal/cli/localapi/objects.h"

#include <string>

#include "base/gotext/url_escape.h"
#include "internal/cli/localapi/paths.h"

namespace qm::localapi {
namespace {

using internal::corePath;
using internal::namespaced;
using internal::namespacedList2;
using internal::withQuery;
using internal::wsPath;

Request Get(std::string target) { return {"GET", std::move(target)}; }
Request Post(std::string target) { return {"POST", std::move(target)}; }

// `sub` is appended unescaped, so callers pass fixed literals; namespaced() escapes ns and name.
// ("team a", "s1", "notes") ends in /namespaces/team%20a/agentsessions/s1/notes.
std::string Session(std::string_view ns, std::string_view name, std::string_view sub) {
  return namespaced(ns, "agentsessions", name) + "/" + std::string(sub);
}

// Adds a position's run and seq under the two names, both or neither.
void AddPosition(base::QueryPairs& q, std::string_view run_name, std::uint64_t run,
                 std::string_view seq_name, std::uint64_t seq) {
  // Only 0/0 means "no position". One zero alone is a real coordinate: run 3 with seq 0 still
  // sends both.
  if (run == 0 && seq == 0) return;
  q.emplace_back(std::string(run_name), std::to_string(run));
  q.emplace_back(std::string(seq_name), std::to_string(seq));
}

// Shared by both backward transcript reads so that they page alike. (7, 0, 50) gives
// direction=backward, limit=50, before-run=7 and before-seq=0; with 0, 0 the two position pairs
// drop out. The limit is written as given, with no range check.
base::QueryPairs Backward(std::uint64_t before_run, std::uint64_t before_seq, int limit) {
  base::QueryPairs q{{"direction", "backward"}, {"limit", std::to_string(limit)}};
  AddPosition(q, "before-run", before_run, "before-seq", before_seq);
  return q;
}

// Duplicate names are repeated as they come. An empty list gives no pairs, so the target then has
// no query at all.
base::QueryPairs EachSession(const std::vector<std::string>& names) {
  base::QueryPairs q;
  for (const std::string& name : names) q.emplace_back("session", name);
  return q;
}

}  // namespace

Request Workstation(std::string_view ns, std::string_view name) {
  return Get(namespaced(ns, "workstations", name));
}

Request WorkstationResolvedConfiguration(std::string_view ns, std::string_view name) {
  return Get(namespaced(ns, "workstations", name) + "/resolved-configuration");
}

Request WorkstationCredential(std::string_view origin, std::string_view ns, std::string_view name,
                              std::string_view uid, std::string_view agent) {
  // The agent is escaped here because namespaced() covers only ns and name; a slash in it would
  // otherwise split into extra segments.
  std::string path = namespaced(ns, "workstations", name) + "/coding-agents/" +
                     base::PathEscape(agent) + "/sign-in";
  return Get(withQuery(
      std::move(path),
      {{"origin", std::string(origin)}, {"uid", std::string(uid)}, {"view", "credential"}}));
}

Request TerminalSession(std::string_view ns, std::string_view name) {
  return Get(namespaced(ns, "terminalsessions", name));
}

Request AgentSession(std::string_view ns, std::string_view name) {
  return Get(namespaced(ns, "agentsessions", name));
}
Request AgentSessionResolvedConfiguration(std::string_view ns, std::string_view name) {
  return Get(Session(ns, name, "resolved-configuration"));
}
Request AgentSessionBundle(std::string_view ns, std::string_view name) {
  return Get(Session(ns, name, "bundle"));
}
Request AgentSessionTexts(std::string_view ns, std::string_view name) {
  return Get(Session(ns, name, "inputs"));
}
Request AgentSessionNotes(std::string_view ns, std::string_view name) {
  return Get(Session(ns, name, "notes"));
}
// Same target as AgentSessionNotes; only the method tells the add from the read.
Request AgentSessionNote(std::string_view ns, std::string_view name) {
  return Post(Session(ns, name, "notes"));
}
Request AgentSessionPeople(std::string_view ns, std::string_view name) {
  return Get(Session(ns, name, "people"));
}

Request AgentSessionInput(std::string_view ns, std::string_view name, std::string_view uid) {
  base::QueryPairs q;
  if (!uid.empty()) q.emplace_back("uid", std::string(uid));
  return Post(withQuery(Session(ns, name, "input"), q));
}

// A false flag is expressed by leaving its pair out, not by sending "false"; with all three false
// the target is the bare follow path.
Request AgentSessionFollow(std::string_view ns, std::string_view name, bool read_only, bool inputs,
                           bool notes) {
  base::QueryPairs q;
  if (read_only) q.emplace_back("readOnly", "true");
  if (inputs) q.emplace_back("inputs", "include");
  if (notes) q.emplace_back("notes", "include");
  return Get(withQuery(Session(ns, name, "follow"), q));
}

Request AgentSessionTranscript(std::string_view ns, std::string_view name, std::uint64_t before_run,
                               std::uint64_t before_seq, int limit) {
  return Get(withQuery(Session(ns, name, "transcript"), Backward(before_run, before_seq, limit)));
}

Request AgentSessionTranscriptWithNotes(std::string_view ns, std::string_view name,
                                        std::uint64_t before_run, std::uint64_t before_seq,
                                        int limit, std::int64_t notes_after) {
  base::QueryPairs q = Backward(before_run, before_seq, limit);
  // Sent even when it is 0, unlike the position pairs, which are dropped at 0/0.
  q.emplace_back("notes-after", std::to_string(notes_after));
  return Get(withQuery(Session(ns, name, "transcript"), q));
}

// Carries no direction pair, which, besides the after- names, sets it apart from the backward
// reads on the same path. (0, 0, 50) leaves just limit=50.
Request AgentSessionTranscriptAfter(std::string_view ns, std::string_view name,
                                    std::uint64_t after_run, std::uint64_t after_seq, int limit) {
  base::QueryPairs q{{"limit", std::to_string(limit)}};
  AddPosition(q, "after-run", after_run, "after-seq", after_seq);
  return Get(withQuery(Session(ns, name, "transcript"), q));
}

// Takes no limit, so a 0/0 position leaves the query empty.
Request AgentSessionOutline(std::string_view ns, std::string_view name, std::uint64_t after_run,
                            std::uint64_t after_seq) {
  base::QueryPairs q;
  AddPosition(q, "after-run", after_run, "after-seq", after_seq);
  return Get(withQuery(Session(ns, name, "outline"), q));
}

Request AgentSessionsInNamespace(std::string_view ns, const base::QueryPairs& query) {
  return Get(withQuery(namespacedList2(wsPath(), ns, "agentsessions"), query));
}

// Shares its path with AgentSessionPromptSearch; the query alone separates them, `session` pairs
// here and `q` there.
Request AgentSessionPrompts(std::string_view ns, const std::vector<std::string>& names) {
  return Get(withQuery(namespacedList2(wsPath(), ns, "agentsessionprompts"), EachSession(names)));
}

Request AgentSessionPromptSearch(std::string_view ns, std::string_view literal,
                                 std::string_view cont) {
  // `q` is sent even when the literal is empty, while `continue` appears only when there is a
  // token to go on from.
  base::QueryPairs q{{"q", std::string(literal)}};
  if (!cont.empty()) q.emplace_back("continue", std::string(cont));
  return Get(withQuery(namespacedList2(wsPath(), ns, "agentsessionprompts"), q));
}

Request AgentSessionPresence(std::string_view ns, const std::vector<std::string>& names) {
  return Get(withQuery(namespacedList2(wsPath(), ns, "agentsessionpresence"), EachSession(names)));
}

Request TerminalTreeSection(std::string_view section) {
  return Get(withQuery(wsPath() + "/terminaltree",
                       {{"local", "true"}, {"section", std::string(section)}}));
}

Request TerminalTreeSources(std::string_view ns, std::string_view name) {
  return Get(withQuery(wsPath() + "/terminaltree/sources",
                       {{"name", std::string(name)}, {"namespace", std::string(ns)}}));
}

Request TerminalTreeActions() { return Post(wsPath() + "/terminaltree/actions"); }

// This prefix lies outside wsPath(), so namespaced() does not fit and both segments are escaped by
// hand.
Request DeviceWorkstation(std::string_view ns, std::string_view name) {
  return Get("/device/v1/namespaces/" + base::PathEscape(ns) + "/workstations/" +
             base::PathEscape(name));
}

Request DeviceAgentSession(std::string_view ns, std::string_view name) {
  return Get("/device/v1/namespaces/" + base::PathEscape(ns) + "/agentsessions/" +
             base::PathEscape(name));
}

Request FlagDocument(std::string_view origin) {
  return Get(withQuery(corePath() + "/flag-document", {{"origin", std::string(origin)}}));
}

}  // namespace qm::localapi
