/*
 * Reads an agent session and its side views from the local daemon, and adds notes to it. A call
 * first refuses names that would act as path steps, then sends its request under a time limit and
 * sorts the answer. A failed exchange is returned as an error, while a refusal by the daemon is an
 * ordinary result whose exit code and text tell the caller what happened. The side views share one
 * template for this; the plain objects, the paged grants and the prompt reads go through helpers
 * of their own. Changing the exit codes or the Reason changes what callers can tell apart.
 */
#include "desktop/internal/qm/apiread/session_reads.h"

#include <optional>
#include <utility>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/list.h"
#include "desktop/internal/qm/apiread/prompts_read.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/objects.h"
#include "internal/cli/localapi/sharelist/drain.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"
#include "pkg/api/status.h"

namespace qm::apiread {
namespace {

using namespace std::string_view_literals;

// Refusals of a side view that pass: a failure of the moment, told with
// the view's label, rather than a refusal of this session.
bool failureOfTheMoment(int status) {
  // For example, 429 and 503 give true, while 403, 404 and 409 give false. A status below 400 that
  // is still not a success also counts as passing, since it says nothing about this session.
  return status < 400 || status > 499 || status == 401 || status == 408 || status == 429;
}

// One side view: the body passed on trimmed once it decodes as Document.
template <class Document>
base::Expected<Doc> sessionRoute(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, std::string_view label,
                                 const localapi::Request& req, const Dialer& dial) {
  // The limit is set inside the caller's context, so the read ends at whichever comes first. The
  // release must run on each way out, hence the Defer right after it.
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<answer> got = get(read_ctx, socket, req, dial);
  if (!got) return base::Fail(got.error());
  if (got->ok()) {
    // The decoded value is thrown away: decoding only proves the body has the expected shape. What
    // is passed on is the daemon's own text, so members that Document does not know are not lost.
    if (auto decoded = base::DecodeJSON<Document>(got->body); !decoded) {
      return undecodable(label, decoded.error());
    }
    return Doc{.Stdout = std::string(base::TrimSpace(got->body))};
  }
  // Exit code 1 with the label marks a failure that may pass; the refusals below use 2. A 503
  // therefore leaves here, while a 403 goes on to the last return with its reason.
  if (failureOfTheMoment(got->status)) {
    return Doc{.Stderr = std::string(label) + ": " + got->message() + "\n", .ExitCode = 1};
  }
  const std::string reason = got->reason();
  // A 404 or 405 without a reason is taken as a daemon that lacks the route. A 404 that carries
  // the reason "NotFound" comes from a route that exists, so it falls through and keeps its
  // message.
  if ((got->status == 404 || got->status == 405) && reason.empty()) {
    return Doc{.Stderr = std::string(sideViewMissing), .ExitCode = 2};
  }
  return Doc{.Stderr = got->message() + "\n", .ExitCode = 2, .Reason = reason};
}

// A 404 whose status document says the session does not exist.
bool sessionAbsent(const answer& a) {
  // The status code alone is not enough, because a missing route also answers 404. The body must
  // decode as a failure status that repeats the 404 and gives the reason NotFound; an empty or
  // plain text body gives false.
  if (a.status != 404) return false;
  base::Expected<api::Status> status = base::DecodeJSON<api::Status>(a.body);
  return status && status->Kind == "Status" && status->Status == "Failure" &&
         status->Code == 404 && status->Reason == "NotFound";
}

}  // namespace

base::Expected<Doc> SessionOutline(const base::Context& ctx, const std::string& socket,
                                   std::chrono::nanoseconds timeout, std::string_view ns,
                                   std::string_view name, std::uint64_t afterRun,
                                   std::uint64_t afterSeq, const Dialer& dial) {
  constexpr std::string_view label = "agentsession outline";
  // The check comes before the request is built, so with a name of ".." the daemon is never
  // contacted and the caller gets exit code 1.
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending(label, *refused);
  }
  return sessionRoute<api::AgentSessionOutline>(
      ctx, socket, timeout, label, localapi::AgentSessionOutline(ns, name, afterRun, afterSeq),
      dial);
}

base::Expected<Doc> SessionNotes(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, std::string_view ns,
                                 std::string_view name, const Dialer& dial) {
  constexpr std::string_view label = "agentsession notes";
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending(label, *refused);
  }
  // The body must decode as an array of notes, so a success that carries a single object is
  // reported as undecodable.
  return sessionRoute<std::vector<api::AgentSessionNote>>(
      ctx, socket, timeout, label, localapi::AgentSessionNotes(ns, name), dial);
}

base::Expected<Doc> SessionPeople(const base::Context& ctx, const std::string& socket,
                                  std::chrono::nanoseconds timeout, std::string_view ns,
                                  std::string_view name, const Dialer& dial) {
  constexpr std::string_view label = "agentsession people";
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending(label, *refused);
  }
  return sessionRoute<api::AgentSessionPeople>(ctx, socket, timeout, label,
                                               localapi::AgentSessionPeople(ns, name), dial);
}

base::Expected<Doc> SessionPresence(const base::Context& ctx, const std::string& socket,
                                    std::chrono::nanoseconds timeout, std::string_view ns,
                                    const std::vector<std::string>& names, const Dialer& dial) {
  constexpr std::string_view label = "agentsession presence";
  // Only the namespace is held to the path rule here; the names are handed to the request builder
  // as they came.
  if (auto refused = pathStepRefusal({{"namespace", ns}})) {
    return refusedBeforeSending(label, *refused);
  }
  return sessionRoute<api::AgentSessionPresence>(ctx, socket, timeout, label,
                                                 localapi::AgentSessionPresence(ns, names), dial);
}

base::Expected<Doc> AgentSession(const base::Context& ctx, const std::string& socket,
                                 std::chrono::nanoseconds timeout, std::string_view ns,
                                 std::string_view name, const Dialer& dial) {
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending("get", *refused);
  }
  // Goes through object rather than sessionRoute: this is the session itself, not a side view, so
  // the answer for a missing side view must not appear here.
  return object(ctx, socket, timeout, "get", localapi::AgentSession(ns, name), dial);
}

base::Expected<Doc> AgentSessionResolvedConfiguration(const base::Context& ctx,
                                                      const std::string& socket,
                                                      std::chrono::nanoseconds timeout,
                                                      std::string_view ns, std::string_view name,
                                                      const Dialer& dial) {
  constexpr std::string_view label = "get-resolved-configuration";
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending(label, *refused);
  }
  return object(ctx, socket, timeout, label,
                localapi::AgentSessionResolvedConfiguration(ns, name), dial);
}

base::Expected<Doc> TerminalSession(const base::Context& ctx, const std::string& socket,
                                    std::chrono::nanoseconds timeout, std::string_view origin,
                                    std::string_view ns, std::string_view name,
                                    const Dialer& dial) {
  // An empty origin means there is no such path step, so it must be left out of the check: passed
  // along, it would be refused as an empty value. When set, it is checked first and so is the
  // first to be named in a refusal.
  std::optional<std::string> refused =
      origin.empty() ? pathStepRefusal({{"namespace", ns}, {"name", name}})
                     : pathStepRefusal({{"origin", origin}, {"namespace", ns}, {"name", name}});
  if (refused) return refusedBeforeSending("get", *refused);
  // Follows the same choice as the check above; the two must stay in step, or an origin could
  // reach the path unchecked.
  const localapi::Request req =
      origin.empty() ? localapi::TerminalSession(ns, name)
                     : localapi::ReadAt(origin, api::WorkstationsGroupVersion(),
                                        "terminalsessions", ns, name);
  return object(ctx, socket, timeout, "get", req, dial);
}

base::Expected<Doc> DeviceAgentSession(const base::Context& ctx, const std::string& socket,
                                       std::chrono::nanoseconds timeout, std::string_view ns,
                                       std::string_view name, const Dialer& dial) {
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending("get", *refused);
  }
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  // Uses Send directly because the answer itself is needed below, to tell a session that does not
  // exist from other refusals.
  base::Expected<Answer> got =
      Send(read_ctx, socket, localapi::DeviceAgentSession(ns, name), "", dial);
  if (!got) return base::Fail(got.error());
  if (got->OK()) return bodyDoc(got->Body);
  // Moves the body out of got, so from here on only this copy may be read. Both the refusal text
  // and the absence test work from it.
  const answer a{.status = got->Status, .body = std::move(got->Body), .header = got->Header};
  Doc doc = refusal("get", a);
  // Set on the refusal so that the caller can tell a deleted or unknown session from a daemon that
  // lacks the route, though both answer 404.
  doc.SessionAbsent = sessionAbsent(a);
  return doc;
}

base::Expected<Doc> SessionGrants(const base::Context& ctx, const std::string& socket,
                                  std::chrono::nanoseconds timeout, std::string_view ns,
                                  const Dialer& dial) {
  if (auto refused = pathStepRefusal({{"namespace", ns}})) {
    return refusedBeforeSending("get", *refused);
  }
  // One limit covers the whole walk: the pages share this context, so a long list does not get
  // fresh time for each page.
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  // Drain passes on only a plain error, which would lose how the page failed. The callback leaves
  // the full walkError here so that it can be sorted after the walk.
  std::optional<walkError> failed;
  base::Expected<api::ObjectList> grants =
      sharelist::Drain([&](int limit, const std::string& cont) -> base::Expected<api::ObjectList> {
        walkResult<api::ObjectList> page = getListWithScope(
            read_ctx, socket, localapi::GrantsIn(ns, limit, cont), "full-access", dial);
        if (!page) {
          failed = page.error();
          return base::Fail(page.error().Err());
        }
        return std::move(*page);
      });
  if (!grants) {
    // The limit is tested first because it is Drain's own verdict and not a failed page, so there
    // is no walkError to sort. Other errors use the one kept in failed, or wrap Drain's error when
    // no page had failed.
    if (base::Is(grants.error(), sharelist::ErrLimit)) {
      return Doc{.Stderr = "get: " + sharelist::ErrLimit.Text() + "\n", .ExitCode = 1};
    }
    return sortWalkError("get", failed ? *failed : walkError(grants.error()));
  }
  // Errors of single origins do not fail the read: they become warnings on Stderr beside the
  // grants that did arrive.
  Doc doc{.Stderr = warningLines(grants->Metadata.OriginErrors)};
  doc.Stdout = "[";
  for (std::size_t i = 0; i < grants->Items.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives "[]" and two items
    // give "[a,b]".
    if (i > 0) doc.Stdout += ',';
    base::JSONCodec<api::Object>::Write(grants->Items[i], doc.Stdout);
  }
  doc.Stdout += "]";
  return doc;
}

base::Expected<PromptExcerptsRead> PromptExcerpts(const base::Context& ctx,
                                                  const std::string& socket,
                                                  std::chrono::nanoseconds timeout,
                                                  std::string_view ns,
                                                  const std::vector<std::string>& names,
                                                  const Dialer& dial) {
  if (auto refused = pathStepRefusal({{"namespace", ns}})) {
    // Unlike the Doc reads, this one reports a refusal in Route. Its Status stays 0, since no
    // answer came from the daemon.
    return PromptExcerptsRead{.Route = {.Refused = Refusal{.Message = *refused}}};
  }
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  auto got = promptsRead<api::AgentSessionPrompts>(read_ctx, socket,
                                                   localapi::AgentSessionPrompts(ns, names), dial);
  if (!got) return base::Fail(got.error());
  // The document and the route findings are passed on together, so a missing route or a refusal
  // also arrives as a success of this call. Callers must look at Route before using Prompts.
  return PromptExcerptsRead{.Prompts = std::move(got->doc), .Route = std::move(got->route)};
}

base::Expected<SessionTextsRead> SessionTexts(const base::Context& ctx, const std::string& socket,
                                              std::chrono::nanoseconds timeout,
                                              std::string_view ns, std::string_view name,
                                              const Dialer& dial) {
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    // The same convention as in PromptExcerpts: the refusal is a result with Status 0, not an
    // error.
    return SessionTextsRead{.Route = {.Refused = Refusal{.Message = *refused}}};
  }
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  auto got = promptsRead<api::AgentSessionTexts>(read_ctx, socket,
                                                 localapi::AgentSessionTexts(ns, name), dial);
  if (!got) return base::Fail(got.error());
  return SessionTextsRead{.Texts = std::move(got->doc), .Route = std::move(got->route)};
}

// Cuts a note to at most maxNoteRead bytes without splitting a UTF-8 character, then drops one
// line end. The limit counts bytes, not characters, so the result may be up to three bytes shorter
// than the limit.
std::string noteText(std::string_view text) {
  if (text.size() > maxNoteRead) {
    std::size_t cut = maxNoteRead;
    // A cut inside a character would send half of it: back up to the
    // character's first byte when the bytes before the cut are the start of
    // one that does not fit.
    std::size_t lead = cut;
    // Reading text[cut] is in range because the text is longer than the limit. If that byte starts
    // a character, the loop does not run and the cut stays. Otherwise it steps back over
    // continuation bytes, four at most, since a character has no more than four bytes.
    while (lead > 0 && cut - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    if (lead < cut) {
      const auto b = static_cast<unsigned char>(text[lead]);
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      // Suppose the limit falls after two bytes of the three-byte character E2 82 AC. The loop
      // stops at E2, two before the cut, and two back plus three is one past the cut, so the cut
      // moves to E2 and the character is dropped whole. A stray continuation byte counts as length
      // 1 and moves nothing.
      if (length > 1 && lead + length > cut) cut = lead;
    }
    text = text.substr(0, cut);
  }
  // Done after the cut, so a line end that becomes last through cutting goes too. Only one is
  // removed: "a" with two line ends keeps one.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

base::Expected<Doc> AddSessionNote(const base::Context& ctx, const std::string& socket,
                                   std::chrono::nanoseconds timeout, std::string_view ns,
                                   std::string_view name, std::string_view text,
                                   std::uint64_t afterRun, std::uint64_t afterSeq,
                                   const Dialer& dial) {
  constexpr std::string_view label = "agentsession note";
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending(label, *refused);
  }
  // The text is shortened before it is encoded, so the limit applies to the note itself and not to
  // its JSON escapes.
  const std::string body = base::EncodeJSON(
      api::AgentSessionNoteRequest{.Text = noteText(text), .Run = afterRun, .Seq = afterSeq});
  auto [write_ctx, release] = base::WithTimeout(ctx, timeout);
  base::Defer released(release);
  base::Expected<Answer> got =
      Send(write_ctx, socket, localapi::AgentSessionNote(ns, name), body, dial);
  // An error here does not prove that the note was not stored: the request may have gone out
  // before the answer was lost. Sending it again could add the note twice.
  if (!got) return base::Fail(got.error());
  if (!got->OK()) return Doc{.Stderr = got->Message() + "\n", .ExitCode = 2, .Reason = got->Reason()};
  base::Expected<api::AgentSessionNote> note = base::DecodeJSON<api::AgentSessionNote>(got->Body);
  // The daemon has already reported success at this point, so an unreadable reply means the ID is
  // unknown, not that the note was refused.
  if (!note) return undecodable(label, note.error());
  return Doc{.Stdout = std::to_string(note->ID) + "\n"};
}

}  // namespace qm::apiread
