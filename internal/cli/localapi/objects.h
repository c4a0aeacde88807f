// Builders of single-object reads and writes in the workstations group,
// their sub-resources, the namespace collections of agent sessions, the
// terminal tree, the device routes and the flag document.
//
//   AgentSession("team", "s1")            // GET .../namespaces/team/agentsessions/s1
//   AgentSessionInput("team", "s1", "")   // POST .../agentsessions/s1/input
//   AgentSessionOutline("team", "s1", 0, 5)
//   // GET .../agentsessions/s1/outline?after-run=0&after-seq=5
//
// Namespaces, names and agents are escaped as one path segment each.
//
// Thread-safety: pure functions; call them from any thread.
#ifndef INTERNAL_CLI_LOCALAPI_OBJECTS_H_
#define INTERNAL_CLI_LOCALAPI_OBJECTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/url_escape.h"
#include "internal/cli/localapi/request.h"

namespace qm::localapi {

Request Workstation(std::string_view ns, std::string_view name);
Request WorkstationResolvedConfiguration(std::string_view ns, std::string_view name);
// The sign-in credential of a coding agent on a workstation; `origin`,
// `uid` and `view=credential` always go in the query.
Request WorkstationCredential(std::string_view origin, std::string_view ns, std::string_view name,
                              std::string_view uid, std::string_view agent);
Request TerminalSession(std::string_view ns, std::string_view name);

Request AgentSession(std::string_view ns, std::string_view name);
Request AgentSessionResolvedConfiguration(std::string_view ns, std::string_view name);
Request AgentSessionBundle(std::string_view ns, std::string_view name);
Request AgentSessionTexts(std::string_view ns, std::string_view name);
Request AgentSessionNotes(std::string_view ns, std::string_view name);
// POST: adds a note.
Request AgentSessionNote(std::string_view ns, std::string_view name);
Request AgentSessionPeople(std::string_view ns, std::string_view name);
// POST; `uid` only when not empty.
Request AgentSessionInput(std::string_view ns, std::string_view name, std::string_view uid);
Request AgentSessionFollow(std::string_view ns, std::string_view name, bool read_only, bool inputs,
                           bool notes);
// Backward from (before_run, before_seq); both are sent when either is not
// zero, neither when both are (the end of the transcript).
Request AgentSessionTranscript(std::string_view ns, std::string_view name, std::uint64_t before_run,
                               std::uint64_t before_seq, int limit);
Request AgentSessionTranscriptWithNotes(std::string_view ns, std::string_view name,
                                        std::uint64_t before_run, std::uint64_t before_seq,
                                        int limit, std::int64_t notes_after);
Request AgentSessionTranscriptAfter(std::string_view ns, std::string_view name,
                                    std::uint64_t after_run, std::uint64_t after_seq, int limit);
Request AgentSessionOutline(std::string_view ns, std::string_view name, std::uint64_t after_run,
                            std::uint64_t after_seq);

// The namespace's agent sessions with the caller's query as it is.
Request AgentSessionsInNamespace(std::string_view ns, const base::QueryPairs& query);
// `session` once per name, in order.
Request AgentSessionPrompts(std::string_view ns, const std::vector<std::string>& names);
Request AgentSessionPromptSearch(std::string_view ns, std::string_view literal,
                                 std::string_view cont);
Request AgentSessionPresence(std::string_view ns, const std::vector<std::string>& names);

// `local=true` and `section`, even when empty.
Request TerminalTreeSection(std::string_view section);
// The namespace and name go in the query, not the path.
Request TerminalTreeSources(std::string_view ns, std::string_view name);
// POST: one tree action, its request as the body.
Request TerminalTreeActions();

Request DeviceWorkstation(std::string_view ns, std::string_view name);
Request DeviceAgentSession(std::string_view ns, std::string_view name);

Request FlagDocument(std::string_view origin);

}  // namespace qm::localapi

#endif  // INTERNAL_CLI_LOCALAPI_OBJECTS_H_
