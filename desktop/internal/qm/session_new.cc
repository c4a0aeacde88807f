/*
 * Gathers what a page needs to start an agent session and then starts it. Most reads go through
 * readFirst; the texts read calls the daemon itself because it has more outcomes to tell apart,
 * and the creation hands throughAPI one closure for the daemon and one for the tool. Answers are
 * parsed and checked before they are passed on, since the Marshal functions splice list elements
 * unquoted into larger JSON. A failure travels in the Result beside the value, so test the Result
 * before using the value.
 */
#include "desktop/internal/qm/session_new.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/json/one_value.h"
#include "base/json/record.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/fleet_reads.h"
#include "desktop/internal/qm/apiread/session_reads.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/session_reads.h"
#include "desktop/internal/qm/sessionwrite/run_create.h"
#include "internal/agentsession/sessionverb/sessionverb.h"

namespace qm {

namespace {

// Builds the Result for a refusal decided here, before anything has run. Exit code 1 makes it look
// like an ordinary failed run to code that tests the exit code.
Result failed(std::string sentence) {
  Result r;
  r.ExitCode = 1;
  r.Err = base::Error(std::move(sentence));
  return r;
}

// The name becomes a bare argument of the tool, so "-rf" would be parsed as options. An empty
// value is refused too, as it would name nothing.
bool unusable(std::string_view ns, std::string_view name) {
  return ns.empty() || name.empty() || ns.starts_with('-') || name.starts_with('-');
}

// A daemon read, else the tool with args.
Result readFirst(const base::Context& ctx, const apiRead& read, std::vector<std::string> args,
                 const Launcher& launcher) {
  // An empty optional means the daemon gave no answer to use. A Result that holds a failure is
  // still an answer: it is returned as it is and the tool does not run.
  std::optional<Result> r = ReadThroughAPI(read);
  if (!r) r = RunContext(ctx, sessionNewReadTimeout, std::move(args), launcher);
  return std::move(*r);
}

// Joins the items without quoting or checking them, so each must already be JSON text: the items 1
// and "x" (with its quotes) give [1,"x"], and no items give []. Plain strings have to pass through
// jsonString first.
std::string rawList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out + "]";
}

// With the replace handler, bytes that are not valid UTF-8 become the replacement character. The
// default handler would throw on them, and these strings can be error text from a tool.
std::string jsonString(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Parsing without exceptions turns bad input into a discarded value, which is not an array, so
// "not json", an object and "[1] [2]" all give an empty list. A caller cannot tell these from a
// real []. Object keys come out in sorted order, not in the order of the input.
std::vector<std::string> rawListItems(std::string_view output) {
  nlohmann::json v = nlohmann::json::parse(base::TrimSpace(output), nullptr, false);
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  out.reserve(v.size());
  // Each element written anew: exactly one JSON value, whatever the input.
  for (const nlohmann::json& e : v) {
    out.push_back(e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  return out;
}

std::string MarshalSessionTargets(const SessionTargets& t) {
  std::string out = "{\"workstations\":" + rawList(t.workstations) + ",\"pools\":" + rawList(t.pools);
  // The two error keys are written only when there is an error, so a reader tells a failed list
  // from an empty one by the key being there.
  if (!t.workstationsError.empty()) out += ",\"workstationsError\":" + jsonString(t.workstationsError);
  if (!t.poolsError.empty()) out += ",\"poolsError\":" + jsonString(t.poolsError);
  // Readers are plain strings, unlike the workstations and pools, so they are quoted before
  // rawList joins them.
  std::vector<std::string> readers;
  for (const std::string& r : t.readers) readers.push_back(jsonString(r));
  out += ",\"readers\":" + rawList(readers);
  out += ",\"defaultNamespace\":" + jsonString(t.defaultNamespace) + "}";
  return out;
}

std::string MarshalSessionCopyInputs(const SessionCopyInputsAnswer& a) {
  std::string out = "{";
  if (a.missing) out += "\"missing\":true";
  if (a.texts) {
    // The comma belongs only between two keys; with texts alone it would make the object invalid.
    if (a.missing) out += ',';
    out += "\"texts\":" + base::EncodeJSON(*a.texts);
  }
  return out + "}";
}

std::string MarshalCreatedSession(const CreatedSession& s) {
  return "{\"namespace\":" + jsonString(s.ns) + ",\"name\":" + jsonString(s.name) + "}";
}

// The two reads run one after the other and fail separately: an error in the first is stored and
// the second still runs. Their waits add up, as each has its own timeout.
SessionTargets ListSessionTargets(const base::Context& ctx, const Launcher& launcher) {
  SessionTargets t;
  Result ws = readFirst(
      ctx,
      [&](const std::string& socket) {
        return apiread::Workstations(ctx, socket, sessionNewReadTimeout);
      },
      {"workstation", "get", "-A", "-o", "json"}, launcher);
  if (!ws.OK()) {
    t.workstationsError = ws.Reason();
  } else {
    // Good output that is not a JSON array leaves the list empty with no error set.
    t.workstations = rawListItems(ws.Output);
  }
  Result pools = readFirst(
      ctx,
      [&](const std::string& socket) {
        return apiread::WorkstationPools(ctx, socket, sessionNewReadTimeout);
      },
      {"workstationpool", "get", "-A", "-o", "json"}, launcher);
  if (!pools.OK()) {
    t.poolsError = pools.Reason();
  } else {
    t.pools = rawListItems(pools.Output);
  }
  return t;
}

// Returns the text of the "effective" value, or an empty string with the reason in the Result. The
// answer must parse, be an object and name the asked workstation, in that order, before its
// content is used.
std::pair<std::string, Result> SessionTargetConfiguration(const base::Context& ctx,
                                                          std::string_view ns,
                                                          std::string_view name,
                                                          const Launcher& launcher) {
  if (unusable(ns, name)) {
    return {std::string(), failed("the workstation has no usable namespace and name")};
  }
  Result r = readFirst(
      ctx,
      [&](const std::string& socket) {
        return apiread::WorkstationResolvedConfiguration(ctx, socket, sessionNewReadTimeout, ns,
                                                         name);
      },
      {"workstation", "get-resolved-configuration", std::string(name), "-n", std::string(ns), "-o",
       "json"},
      launcher);
  if (!r.OK()) return {std::string(), std::move(r)};
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(base::TrimSpace(r.Output));
  } catch (const nlohmann::json::exception& e) {
    // The read itself succeeded here, so the error is put into its Result; without it the caller
    // would see success beside an empty text.
    r.Err = base::Error("decode resolved configuration", base::Error(e.what()));
    return {std::string(), std::move(r)};
  }
  const std::string want = std::string(ns) + "/" + std::string(name);
  std::string named;
  if (doc.is_object()) {
    // A missing or non-string "workstation" leaves named empty. It then differs from want, which
    // holds at least the slash, so the answer is refused below.
    if (auto w = doc.find("workstation"); w != doc.end() && w->is_string()) {
      named = w->get<std::string>();
    }
  }
  if (!doc.is_object()) {
    r.Err = base::Error("decode resolved configuration",
                        base::Error("the answer is not a JSON object"));
    return {std::string(), std::move(r)};
  }
  // Keeps the settings of one workstation from being shown for another: asking for "other" in
  // "team" and getting "team/ws" is an error.
  if (named != want) {
    r.Err = base::Error(fmt::format("the resolved configuration names {}, not {}",
                                    base::Quote(named), base::Quote(want)));
    return {std::string(), std::move(r)};
  }
  auto effective = doc.find("effective");
  // A missing key becomes the JSON word null, so a successful read hands on valid JSON and not an
  // empty string.
  std::string raw = effective == doc.end()
                        ? "null"
                        : effective->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {std::move(raw), std::move(r)};
}

std::pair<std::string, Result> SessionCopySource(const base::Context& ctx, std::string_view ns,
                                                 std::string_view name, const Launcher& launcher) {
  if (auto usable = checkSessionName(ns, name); !usable) {
    return {std::string(), failed(usable.error().Text())};
  }
  Result r = readFirst(
      ctx,
      [&](const std::string& socket) {
        return apiread::AgentSession(ctx, socket, sessionNewReadTimeout, ns, name);
      },
      {"agentsession", "get", std::string(name), "-n", std::string(ns), "-o", "json"}, launcher);
  // The answer is checked against the asked namespace and name before its text is used. On failure
  // the text is dropped, so the caller gets no part of another object.
  auto [text, checked] = checkedSessionSource(std::move(r), ns, name);
  if (!checked.OK()) return {std::string(), std::move(checked)};
  // Only one whole JSON value is handed on to the page's script.
  base::Expected<std::string> one = base::CompactJSON(text);
  if (!one) {
    checked.Err = base::Error("decode session", one.error());
    return {std::string(), std::move(checked)};
  }
  return {std::move(*one), std::move(checked)};
}

// Does not use readFirst, because the daemon's answer has more than two outcomes: texts, no such
// route, or a refusal whose status matters. The tool runs only when the daemon call itself fails.
std::pair<SessionCopyInputsAnswer, Result> SessionCopyInputs(const base::Context& ctx,
                                                             std::string_view ns,
                                                             std::string_view name,
                                                             const Launcher& launcher) {
  if (auto usable = checkSessionName(ns, name); !usable) {
    return {SessionCopyInputsAnswer{}, failed(usable.error().Text())};
  }
  base::Expected<apiread::SessionTextsRead> read =
      apiread::SessionTexts(ctx, apiSocket(), sessionNewReadTimeout, ns, name);
  if (read) {
    Result r;
    r.ViaAPI = true;
    SessionCopyInputsAnswer a;
    // A missing route is reported as success with the missing flag, and the tool is not tried in
    // its place.
    if (read->Route.Missing) {
      a.missing = true;
      return {a, r};
    }
    if (read->Route.Refused || !read->Texts) {
      r.ExitCode = 1;
      r.Err = base::Error("the session's texts could not be read");
      if (read->Route.Refused) {
        r.StatusReason = read->Route.Refused->Reason;
        const int status = read->Route.Refused->Status;
        // Status 403 or 404 marks the texts as unavailable; another refusal, such as 500, leaves
        // the flag false. The Result is a failure in both cases, so the flag has to be read beside
        // it.
        a.unavailable = status == 403 || status == 404;
      }
      return {a, r};
    }
    a.texts = std::move(read->Texts);
    return {a, r};
  }
  Result r = RunContext(ctx, sessionNewReadTimeout,
                        {"agentsession", "inputs", std::string(name), "-n", std::string(ns), "-o",
                         "json"},
                        launcher);
  SessionCopyInputsAnswer a;
  if (!r.OK()) return {a, std::move(r)};
  base::Expected<std::vector<promptexcerpts::Answer>> answers = promptexcerpts::ParseAnswers(r.Output);
  // Accepts exactly one answer, and only for this session. An empty namespace passes, since the
  // run asked within ns; a different one does not. A parse failure, no answers or two answers all
  // end in the error below.
  if (answers && answers->size() == 1 && (*answers)[0].Name == name &&
      ((*answers)[0].Namespace.empty() || (*answers)[0].Namespace == ns)) {
    promptexcerpts::Answer& one = (*answers)[0];
    a.texts = api::AgentSessionTexts{
        .UID = std::move(one.UID), .Texts = std::move(one.Texts), .AutoResume = std::move(one.AutoResume)};
    return {a, std::move(r)};
  }
  r.Err = base::Error("the read did not answer this session's texts");
  return {a, std::move(r)};
}

// Lists the arguments in a fixed order. A pool wins when both a pool and a workstation are set, so
// the two options never appear together.
std::vector<std::string> createArgs(const sessionwrite::CreateRequest& r) {
  std::vector<std::string> args{"agentsession", "create"};
  if (!r.Name.empty()) args.push_back(r.Name);
  args.insert(args.end(), {"-n", r.Namespace});
  if (!r.Pool.empty()) {
    args.insert(args.end(), {"--workstation-pool", r.Pool});
  } else {
    args.insert(args.end(), {"--workstation", r.Workstation});
  }
  const auto flag = [&](const char* name, const std::string& value) {
    // An empty value leaves out the option as well, since a lone option name would take the next
    // argument as its value.
    if (!value.empty()) args.insert(args.end(), {name, value});
  };
  flag("--prompt", r.Prompt);
  flag("--workdir", r.Workdir);
  flag("--agent", r.Agent);
  for (const std::string& path : r.Attachments) args.insert(args.end(), {"--attach", path});
  flag("--model", r.Model);
  flag("--model-provider", r.ModelProvider);
  flag("--effort", r.Effort);
  flag("--max-cost", r.MaxCost);
  flag("--max-duration", r.MaxDuration);
  flag("--idle-timeout", r.IdleTimeout);
  flag("--transcript-store", r.TranscriptStore);
  flag("--start-workstation", r.StartWorkstation);
  return args;
}

Result CreateSession(const base::Context& ctx, const WriteGate& gate,
                     const sessionwrite::CreateRequest& r, const Launcher& launcher) {
  // The name stands before the options; one that looks like an option
  // would be read as one.
  if (r.Name.starts_with('-')) return failed("the session name cannot begin with \"-\"");
  // A request that cannot go to the daemon gets this default gate, which is closed, so throughAPI
  // takes the tool path even if the caller's gate is open.
  const WriteGate closed{};
  const bool viaDaemon = sessionwrite::Targetable(r);
  return throughAPI(
      viaDaemon ? gate : closed,
      [&] {
        // The daemon attempt gets a deadline of its own. cancel runs once RunCreate has returned,
        // to release that deadline before the answer is passed on.
        auto [writeCtx, cancel] = base::WithTimeout(ctx, sessionCreateTimeout);
        base::Expected<apiread::Doc> doc =
            sessionwrite::RunCreate(writeCtx, socketExchange(), r, sessionverb::NameSuffix);
        cancel();
        return doc;
      },
      [&] { return RunContext(ctx, sessionCreateTimeout, createArgs(r), launcher); });
}

// Returns the first usable name. The namespace is copied from the argument and not read from the
// output, so it is set even when no name is found.
CreatedSession ParseCreatedSession(std::string_view output, std::string_view ns) {
  CreatedSession out{.ns = std::string(ns), .name = {}};
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = base::TrimSpace(output.substr(start, end - start));
    // Steps past the newline. After the last line start is size + 1, which ends the loop; empty
    // output still makes one pass, over an empty line.
    start = end + 1;
    constexpr std::string_view prefix = "agentsession/";
    if (line.size() <= 12 || !line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    // For "agentsession/fix-login created" the rest is "fix-login created" and the name ends at
    // the space. Without a space find gives npos and the whole rest is the name.
    std::string_view name = rest.substr(0, rest.find(' '));
    // A bare "agentsession/" names nothing, so the search goes on with the next line.
    if (name.empty()) continue;
    out.name = std::string(name);
    return out;
  }
  return out;
}

}  // namespace qm
