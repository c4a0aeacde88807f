// The session verbs and the share: the daemon while the write gate is open,
// the tool otherwise.
#include "desktop/internal/qm/session_verbs.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "base/gotext/quote.h"
#include "base/gotext/space.h"
#include "base/gotext/utf8.h"
#include "desktop/internal/qm/daemon_first.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_name_check.h"
#include "desktop/internal/qm/sessionwrite/run_delete.h"
#include "desktop/internal/qm/sessionwrite/run_power.h"
#include "desktop/internal/qm/sessionwrite/sessionwrite.h"
#include "internal/displayname/displayname.h"

namespace qm {
namespace {

// Builds the result of a request that was turned down before anything ran. With the default exit
// code 0 the error alone marks the failure, so callers must look at OK() or Err and not at
// ExitCode.
Result refused(base::Error err, int exitCode = 0) {
  Result r;
  r.ExitCode = exitCode;
  r.Err = std::move(err);
  return r;
}

// The common path of the five verbs other than delete. power and toolArgs describe the same
// change, once for the daemon and once for the tool, so a change to one needs the same change in
// the other.
Result runPowerVerb(const base::Context& ctx, const WriteGate& gate,
                    const sessionwrite::Power& power, std::string_view ns, std::string_view name,
                    std::string_view uid, std::vector<std::string> toolArgs,
                    const Launcher& launcher) {
  // Checked ahead of the gate so that it holds for both routes. In verbArgs the name is not behind
  // "--", so a name such as "--all" would reach the tool as an option.
  if (auto usable = checkSessionName(ns, name); !usable) return refused(usable.error());
  // Both lambdas refer to this call's parameters and must not outlive it. The second moves
  // toolArgs away, so it can run only once.
  return throughAPI(
      gate,
      [&] {
        // The time limit starts when the daemon route is taken. The tool run below gets ctx and
        // not writeCtx, so time spent on the daemon does not shorten its own 20 seconds.
        auto [writeCtx, cancel] = base::WithTimeout(ctx, sessionWriteTimeout);
        base::Expected<apiread::Doc> doc =
            sessionwrite::RunPower(writeCtx, socketExchange(), power, ns, name, uid);
        // Comes after RunPower has returned; an earlier cancel would break off the write.
        cancel();
        return doc;
      },
      [&] { return RunContext(ctx, sessionWriteTimeout, std::move(toolArgs), launcher); });
}

// For "stop", "team", "fix", "u-1" this gives: agentsession stop fix -n team --session-uid u-1.
std::vector<std::string> verbArgs(std::string_view verb, std::string_view ns, std::string_view name,
                                  std::string_view uid) {
  // The uid is passed even when empty, so that the tool never takes the
  // next word for it.
  return {"agentsession",  std::string(verb), std::string(name), "-n",
          std::string(ns), "--session-uid",   std::string(uid)};
}

// Counts code points, not bytes: "é" in UTF-8 takes two bytes and counts as one. The loop ends
// only because each decode step takes at least one byte from a text that is not empty.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(base::DecodeRune(s).width);
    ++n;
  }
  return n;
}

// Looks for space, tab and newline only; other white space does not count as blank here.
bool blankInside(std::string_view s) { return s.find_first_of(" \t\n") != std::string_view::npos; }

}  // namespace

// This verb and the three below differ only in the pair they pass, here Done() and "done", which
// must name the same change.
Result MarkSessionDone(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                       std::string_view name, std::string_view uid, const Launcher& launcher) {
  return runPowerVerb(ctx, gate, sessionwrite::Done(), ns, name, uid,
                      verbArgs("done", ns, name, uid), launcher);
}

Result StopSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                   std::string_view name, std::string_view uid, const Launcher& launcher) {
  return runPowerVerb(ctx, gate, sessionwrite::Stop(), ns, name, uid,
                      verbArgs("stop", ns, name, uid), launcher);
}

Result ResumeSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                     std::string_view name, std::string_view uid, const Launcher& launcher) {
  return runPowerVerb(ctx, gate, sessionwrite::Resume(), ns, name, uid,
                      verbArgs("resume", ns, name, uid), launcher);
}

Result RestartSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                      std::string_view name, std::string_view uid, const Launcher& launcher) {
  return runPowerVerb(ctx, gate, sessionwrite::Restart(), ns, name, uid,
                      verbArgs("restart", ns, name, uid), launcher);
}

Result DeleteSession(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                     std::string_view name, std::string_view uid, const Launcher& launcher) {
  // Repeats the steps of runPowerVerb because RunDelete takes no Power value; the name check and
  // the separate time limits serve the same ends as there.
  if (auto usable = checkSessionName(ns, name); !usable) return refused(usable.error());
  return throughAPI(
      gate,
      [&] {
        auto [writeCtx, cancel] = base::WithTimeout(ctx, sessionWriteTimeout);
        base::Expected<apiread::Doc> doc =
            sessionwrite::RunDelete(writeCtx, socketExchange(), ns, name, uid);
        cancel();
        return doc;
      },
      [&] {
        return RunContext(ctx, sessionWriteTimeout, verbArgs("delete", ns, name, uid), launcher);
      });
}

Result SetSessionDisplayName(const base::Context& ctx, const WriteGate& gate, std::string_view ns,
                             std::string_view name, std::string_view uid, std::string_view text,
                             const Launcher& launcher) {
  // Refusal returns the rest of a sentence, so 65 letters give "the display name must be at most
  // 64 characters" and so on. This check precedes the name check, so a bad text is reported even
  // when the session name is bad too.
  if (std::string why = displayname::Refusal(text); !why.empty()) {
    return refused(base::Error("the display name " + why), 2);
  }
  // The session name and the text come after "--", so neither is read as
  // an option, whatever it begins with.
  std::vector<std::string> args{"agentsession",   "set-display-name", "-n", std::string(ns),
                                "--session-uid",  std::string(uid),   "--", std::string(name),
                                std::string(text)};
  return runPowerVerb(ctx, gate, sessionwrite::SetDisplayName(std::string(text)), ns, name, uid,
                      std::move(args), launcher);
}

// Reports the first objection only, in the order subjects, level, note. It runs nothing, so a
// caller can use it before ShareSession, which applies it again.
std::optional<std::string> CheckShareRequest(std::span<const std::string> subjects,
                                             std::string_view level, std::string_view note) {
  if (subjects.empty()) return "name at least one person or group";
  for (const std::string& subject : subjects) {
    const std::string_view s = base::TrimSpace(subject);
    const std::size_t colon = s.find(':');
    const std::string_view kind = s.substr(0, colon);
    const std::string_view who =
        colon == std::string_view::npos ? std::string_view() : s.substr(colon + 1);
    // Refuses "ops", "User:a" (the kind is case-sensitive), "user:" and "user: a". Blanks around
    // the whole subject were trimmed before and do no harm.
    if (colon == std::string_view::npos || (kind != "user" && kind != "group") || who.empty() ||
        blankInside(who)) {
      return fmt::format("share subject {} is not user:<email> or group:<name>", base::Quote(s));
    }
  }
  // The level is compared untrimmed, so " read" is refused; ShareSession passes it on unchanged.
  if (level != "read" && level != "write") {
    return fmt::format("share level {} is not read or write", base::Quote(level));
  }
  // Measured after trimming, as the note is sent: 280 characters pass and 281 do not, however many
  // bytes they take.
  const std::size_t length = characters(base::TrimSpace(note));
  if (length > shareNoteMaxLen) {
    return fmt::format("the note is {} characters, and a share takes at most {}", length,
                       shareNoteMaxLen);
  }
  return std::nullopt;
}

// Takes no write gate, since sharing goes through the tool whatever the daemon's state.
Result ShareSession(const base::Context& ctx, std::string_view ns, std::string_view name,
                    std::span<const std::string> subjects, std::string_view level,
                    std::string_view note, const Launcher& launcher) {
  if (auto usable = checkSessionName(ns, name); !usable) return refused(usable.error());
  if (std::optional<std::string> why = CheckShareRequest(subjects, level, note)) {
    return refused(base::Error(std::move(*why)));
  }
  std::vector<std::string> args{"agentsession", "share", std::string(name)};
  // Each subject gets its own "--with", trimmed just as CheckShareRequest trimmed it, so the words
  // sent are the words that were checked.
  for (const std::string& subject : subjects) {
    args.emplace_back("--with");
    args.emplace_back(base::TrimSpace(subject));
  }
  args.emplace_back("--access");
  args.emplace_back(level);
  // A note of blanks only counts as no note, and "--message" is left out rather than passed with
  // an empty word.
  if (const std::string_view trimmed = base::TrimSpace(note); !trimmed.empty()) {
    args.emplace_back("--message");
    args.emplace_back(trimmed);
  }
  args.emplace_back("-n");
  args.emplace_back(ns);
  return RunContext(ctx, sessionWriteTimeout, std::move(args), launcher);
}

}  // namespace qm
