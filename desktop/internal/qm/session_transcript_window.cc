/*
 * Reads a window of a session's transcript and a session's resolved capabilities. Both reads first
 * check the name, then ask the daemon, and run the command line tool only when the daemon gives no
 * result to go by. Either way the listing takes one path: it is split into lines, its page record
 * is taken off and its evidence is joined. Failures travel in the Result beside the empty lines or
 * capabilities, so callers must look at it before they use the rest.
 */
#include "desktop/internal/qm/session_transcript_window.h"

#include <nlohmann/json.hpp>

#include "base/gotext/quote.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/apiread/transcript.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_name_check.h"
#include "pkg/api/route_docs.h"

namespace qm {
namespace {

// These are searched for in the tool's stderr to learn which flag it does not know. They must
// match its wording exactly, or the retries with fewer flags do not happen.
constexpr std::string_view kUnknownPage = "unknown flag: --include-page";
constexpr std::string_view kUnknownInputs = "unknown flag: --include-inputs";
constexpr std::string_view kUnknownNotes = "unknown flag: --include-notes";

bool holds(const Result& r, std::string_view text) {
  return r.Stderr.find(text) != std::string::npos;
}

// For a read refused before anything was run, hence the exit code of -1.
Result unusable(const base::Error& err) {
  Result r;
  r.Err = err;
  r.ExitCode = -1;
  return r;
}

// The read's lines and page from an OK listing; a failed Result when a
// line is over the budget.
SessionTranscriptRead finish(Result r, bool pageAsked) {
  SessionTranscriptRead out;
  base::Expected<std::vector<std::string>> lines = transcriptOutputLines(r.Output);
  if (!lines) {
    r.Err = lines.error();
    // A run that ended with 0 must not look successful once its listing is refused; another exit
    // code is kept.
    if (r.ExitCode == 0) r.ExitCode = 1;
    out.R = std::move(r);
    return out;
  }
  // The page record has to go before the join, which would keep it as an ordinary frame among the
  // shown lines.
  if (pageAsked) out.Page = splitTranscriptPage(*lines);
  out.Lines = joinTranscriptEvidence(*lines);
  out.R = std::move(r);
  return out;
}

// unknownFlag is set only when the run failed and its stderr names a flag that this run passed.
struct windowRun {
  SessionTranscriptRead read{};
  bool unknownFlag = false;
};

windowRun sessionTranscriptWindowOnce(const base::Context& ctx, std::string_view ns,
                                      std::string_view name, int last, TranscriptCursor before,
                                      std::string_view uid, bool page, bool inputs, bool notes,
                                      const Launcher& launcher) {
  std::vector<std::string> args = {
      "agentsession",  "transcript", std::string(name),    "-n",
      std::string(ns), "--last",     std::to_string(last), "--include-gaps"};
  if (inputs) args.push_back("--include-inputs");
  if (notes) args.push_back("--include-notes");
  if (page) args.push_back("--include-page");
  // A cursor of 0, 0 means no cursor. If either part is set both are passed, so 0, 5 sends
  // "--before-run 0" too.
  if (before.Run != 0 || before.Seq != 0) {
    args.insert(args.end(), {"--before-run", std::to_string(before.Run), "--before-seq",
                             std::to_string(before.Seq)});
  }
  if (!uid.empty()) args.insert(args.end(), {"--session-uid", std::string(uid)});
  Result r = RunContext(ctx, transcriptWindowBound, std::move(args), launcher);
  windowRun out;
  if (!r.OK()) {
    // Each text counts only if its flag was passed, so a retry without the flag cannot ask for the
    // same retry again.
    out.unknownFlag = (page && holds(r, kUnknownPage)) || (inputs && holds(r, kUnknownInputs)) ||
                      (notes && holds(r, kUnknownNotes));
    out.read.R = std::move(r);
    return out;
  }
  out.read = finish(std::move(r), page);
  return out;
}

}  // namespace

SessionTranscriptRead SessionTranscriptWindow(const base::Context& ctx, std::string_view ns,
                                              std::string_view name, int last,
                                              TranscriptCursor before, std::string_view uid,
                                              const Launcher& launcher) {
  if (base::Expected<> usable = checkSessionName(ns, name); !usable) {
    return {.R = unusable(usable.error())};
  }
  // Notes are asked for only in a window without a cursor, not when paging back to earlier lines.
  const bool notes = before.Run == 0 && before.Seq == 0;
  base::Expected<apiread::Doc> doc =
      apiread::Transcript(ctx, apiSocket(), transcriptWindowBound, ns, name, last,
                          api::AgentSessionTranscriptPosition{before.Run, before.Seq}, uid, notes);
  // A document settles the read even when it stands for a failure; the tool is tried only when
  // there is none.
  if (doc) {
    Result r = resultOf(*doc);
    if (!r.OK()) return {.R = std::move(r)};
    return finish(std::move(r), true);
  }

  auto once = [&](bool page, bool inputs, bool withNotes) {
    return sessionTranscriptWindowOnce(ctx, ns, name, last, before, uid, page, inputs, withNotes,
                                       launcher);
  };
  // The tool may not know the newer flags, so a run is repeated with fewer of them, four runs at
  // most. With all three unknown and named one at a time, the runs go: everything, without notes,
  // page alone, no optional flag. A failure for another reason is returned without a retry.
  windowRun run = once(true, true, notes);
  if (run.unknownFlag && notes && holds(run.read.R, kUnknownNotes)) run = once(true, true, false);
  if (run.unknownFlag) {
    if (holds(run.read.R, kUnknownInputs)) {
      // Notes are dropped along with inputs here, even if the tool complained only about inputs.
      run = once(true, false, false);
      if (run.unknownFlag) run = once(false, false, false);
    } else {
      // What remains is an unknown page flag, and inputs and notes are given up with it.
      run = once(false, false, false);
    }
  }
  // The move is needed because a member of a local variable is not moved implicitly on return.
  return std::move(run.read);
}

std::pair<SessionCapabilities, Result> SessionResolvedCapabilities(const base::Context& ctx,
                                                                   std::string_view ns,
                                                                   std::string_view name,
                                                                   const Launcher& launcher) {
  if (base::Expected<> usable = checkSessionName(ns, name); !usable) {
    return {{}, unusable(usable.error())};
  }
  // An empty optional means that the daemon's answer cannot be used, and the tool is then asked
  // for the same document.
  std::optional<Result> fromDaemon = fromAPI(
      apiread::AgentSessionResolvedConfiguration(ctx, apiSocket(), capabilitiesBound, ns, name));
  Result r = fromDaemon ? std::move(*fromDaemon)
                        : RunContext(ctx, capabilitiesBound,
                                     {"agentsession", "get-resolved-configuration",
                                      std::string(name), "-n", std::string(ns), "-o", "json"},
                                     launcher);
  if (!r.OK()) return {{}, std::move(r)};
  base::Expected<api::ResolvedConfiguration> doc =
      base::DecodeJSON<api::ResolvedConfiguration>(r.Output);
  if (!doc) {
    // From here on a failure sets Err but keeps the output and exit code of the read, which itself
    // went well.
    r.Err = base::Error("decode resolved configuration", doc.error());
    return {{}, std::move(r)};
  }
  // Guards against showing one session's capabilities under another's name: for s1 in team the
  // document must name "agentsessions/team/s1".
  const std::string want = "agentsessions/" + std::string(ns) + "/" + std::string(name);
  if (doc->Object != want) {
    r.Err = base::Error("the resolved configuration names " + base::Quote(doc->Object) + ", not " +
                        base::Quote(want));
    return {{}, std::move(r)};
  }
  // Empty text is not valid JSON, so it is read as null. Null is accepted below as an absent spec,
  // while an array, string or number is an error.
  base::Expected<nlohmann::json> effective =
      base::ParseJSON(doc->Effective.Text.empty() ? "null" : doc->Effective.Text);
  if (!effective || !(effective->is_object() || effective->is_null())) {
    r.Err = effective ? base::Error("decode effective spec",
                                    base::Error("json: the effective spec is not an object"))
                      : base::Error("decode effective spec", effective.error());
    return {{}, std::move(r)};
  }
  SessionCapabilities caps{.Agent = base::GetString(*effective, "agent"),
                           .Model = base::GetString(*effective, "model"),
                           .Effort = base::GetString(*effective, "modelParams", "effort")};
  // Without this part of the document InterruptsTurn keeps its default.
  if (doc->Capabilities) caps.InterruptsTurn = doc->Capabilities->InterruptsTurn;
  return {std::move(caps), std::move(r)};
}

}  // namespace qm
