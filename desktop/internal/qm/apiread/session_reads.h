// Reads of the daemon's agent sessions: one session and its side views
// (outline, notes, people, presence, resolved configuration, the texts of
// its inputs), a shared terminal session, the grants the share view
// checks, prompt excerpts of named sessions, and adding a note.
//
//   base::Expected<Doc> outline = SessionOutline(ctx, socket, 30s, "team", "s1", 0, 0);
//   if (!outline) return RunToolInstead();      // the request failed in transport
//   if (outline->ExitCode == 2) ShowUnavailable(outline->Stderr);  // refused for good
//   if (outline->ExitCode == 1) ShowFailed(outline->Stderr);
//
// Each function derives one deadline from ctx and timeout before its first
// request; it covers every request it makes. A Doc with ExitCode 1 is a
// failed read (Stderr: label, ": ", the reason); with ExitCode 2, for the
// side views and notes, a refusal that holds for this session (Stderr: the
// daemon's message alone, Reason its reason word). Namespaces, names and
// origins that would make a path step ("", ".", "..") are refused before
// anything is sent.
//
// Thread-safety: free functions; each request uses its own connection.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_SESSION_READS_H_
#define DESKTOP_INTERNAL_QM_APIREAD_SESSION_READS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "pkg/api/agent_session.h"

namespace qm::apiread {

// The bytes to which a note's text is cut.
inline constexpr std::size_t maxNoteRead = 16385;

// The one sentence of a side view the daemon does not serve.
inline constexpr std::string_view sideViewMissing =
    "This control plane does not serve session outlines yet.\n";

base::Expected<Doc> SessionOutline(const base::Context& ctx, const std::string& socket,
                                   std::chrono::nanoseconds timeout, std::string_view ns,
                                   std::string_view name, std::uint64_t afterRun,
                                   std::uint64_t afterSeq, const Dialer& dial = DefaultDialer());
base::Expected<Doc> SessionNotes(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, std::string_view ns,
                                 std::string_view name, const Dialer& dial = DefaultDialer());
base::Expected<Doc> SessionPeople(const base::Context& ctx, const std::string& socket,
                                  std::chrono::nanoseconds timeout, std::string_view ns,
                                  std::string_view name, const Dialer& dial = DefaultDialer());
base::Expected<Doc> SessionPresence(const base::Context& ctx, const std::string& socket,
                                    std::chrono::nanoseconds timeout, std::string_view ns,
                                    const std::vector<std::string>& names,
                                    const Dialer& dial = DefaultDialer());

// The object as the daemon sent it, trimmed, with one line end; every
// status outside 200 to 299 is a failed Doc with the answer's reason.
base::Expected<Doc> AgentSession(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, std::string_view ns,
                                 std::string_view name, const Dialer& dial = DefaultDialer());
base::Expected<Doc> AgentSessionResolvedConfiguration(const base::Context& ctx,
                                                      const std::string& socket,
                                                      std::chrono::nanoseconds timeout,
                                                      std::string_view ns, std::string_view name,
                                                      const Dialer& dial = DefaultDialer());
// origin empty: this daemon's own terminal session; else the origin's.
base::Expected<Doc> TerminalSession(const base::Context& ctx, const std::string& socket,
                                    std::chrono::nanoseconds timeout, std::string_view origin,
                                    std::string_view ns, std::string_view name,
                                    const Dialer& dial = DefaultDialer());

// The session as this device sees it. A route the daemon lacks is an error
// matching ErrNotSent. SessionAbsent is set only for a 404 whose status
// document says Failure, 404, NotFound.
base::Expected<Doc> DeviceAgentSession(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout, std::string_view ns,
                                       std::string_view name,
                                       const Dialer& dial = DefaultDialer());

// Every grant of ns as a compact JSON array, read in at most four pages of
// 500 that must confirm full grant-list access.
base::Expected<Doc> SessionGrants(const base::Context& ctx, const std::string& socket,
                                  std::chrono::nanoseconds timeout, std::string_view ns,
                                  const Dialer& dial = DefaultDialer());

// The prompt excerpts of the named sessions of ns: the document when it was
// read, else what Route says; an error only for a transport failure.
struct PromptExcerptsRead {
  std::optional<api::AgentSessionPrompts> Prompts{};
  RouteRead Route{};
};
base::Expected<PromptExcerptsRead> PromptExcerpts(const base::Context& ctx,
                                                  const std::string& socket,
                                                  std::chrono::nanoseconds timeout,
                                                  std::string_view ns,
                                                  const std::vector<std::string>& names,
                                                  const Dialer& dial = DefaultDialer());

// The texts of the session's inputs, read like PromptExcerpts.
struct SessionTextsRead {
  std::optional<api::AgentSessionTexts> Texts{};
  RouteRead Route{};
};
base::Expected<SessionTextsRead> SessionTexts(const base::Context& ctx, const std::string& socket,
                                              std::chrono::nanoseconds timeout,
                                              std::string_view ns, std::string_view name,
                                              const Dialer& dial = DefaultDialer());

// Adds a note after the position (afterRun, afterSeq). The text is cut to
// at most maxNoteRead bytes, never inside a character, and one line end at
// its end is dropped. Stdout is the new note's id and a line end.
base::Expected<Doc> AddSessionNote(const base::Context& ctx, const std::string& socket,
                                   std::chrono::nanoseconds timeout, std::string_view ns,
                                   std::string_view name, std::string_view text,
                                   std::uint64_t afterRun, std::uint64_t afterSeq,
                                   const Dialer& dial = DefaultDialer());

// text cut as AddSessionNote cuts it.
std::string noteText(std::string_view text);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_SESSION_READS_H_
