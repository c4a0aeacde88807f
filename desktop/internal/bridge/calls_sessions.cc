// Registers the session call family: the session list's search and further
// pages, and the verbs on one session. The route gate keeps every name off
// while sessions are switched off.
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/session_verbs.h"

namespace qm::bridge {

// Calls on one session take its namespace, name and uid as arguments 0 to 2 and anything further
// from 3 on. A new call should keep that order, since the page's side counts on positions alone.
void App::registerSessionCalls(CallTable& table) {
  table.Add("loadMoreSessions", [this](const Call&) -> CallResult { return loadMoreSessions(); });
  table.Add("setSessionSearch", [this](const Call& c) -> CallResult {
    setSessionSearch(argStr(c.args, 0));
    return std::string(kAnswerTrue);
  });

  struct verb {
    std::string_view name;
    qm::Result (*run)(const base::Context&, const qm::WriteGate&, std::string_view,
                      std::string_view, std::string_view, const qm::Launcher&);
    // Handed to sessionAction beside the verb, so the table and not the verb's function decides
    // how the action settles.
    settleKind kind;
  };
  // A restart settles the way a resume does, and a delete has no settling of its own.
  static constexpr verb kVerbs[] = {
      {"markSessionDone", qm::MarkSessionDone, settleKind::done},
      {"stopSession", qm::StopSession, settleKind::stop},
      {"resumeSession", qm::ResumeSession, settleKind::resume},
      {"restartSession", qm::RestartSession, settleKind::resume},
      {"deleteSession", qm::DeleteSession, settleKind::none},
  };
  for (const verb& v : kVerbs) {
    table.Add(std::string(v.name), [this, v](const Call& c) -> CallResult {
      // Binds the system launcher, so sessionAction deals with a function of context, gate and
      // session only. The row is copied in, which lets the function outlive this handler.
      const sessionVerb run = [v](const base::Context& ctx, const qm::WriteGate& gate,
                                  std::string_view ns, std::string_view name,
                                  std::string_view uid) {
        return v.run(ctx, gate, ns, name, uid, qm::Launcher::System());
      };
      return sessionAction(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2), run, v.kind);
    });
  }
  table.Add("openSession", [this](const Call& c) -> CallResult {
    // Only the uid is checked here. Without it the namespace and name could stand for a later
    // session of the same name, so the call is refused before openSession runs.
    if (argStr(c.args, 2).empty()) {
      return std::unexpected(callreply::CallError(base::Error("missing session identity")));
    }
    base::Expected<sessionOpen> open =
        openSession(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2));
    if (!open) return std::unexpected(open.error());
    return MarshalSessionOpen(*open);
  });
  table.Add("closeSession", [this](const Call& c) -> CallResult {
    // The key needs the same three parts that opened the session. The page gets true whatever
    // closeSession finds.
    closeSession(sessionKey(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2)));
    return std::string(kAnswerTrue);
  });
  table.Add("sessionStreamState", [this](const Call& c) -> CallResult {
    std::uint64_t after = 0;
    arg(c.args, 3, after);
    // The order changes here: the page sends the uid third and the position fourth, while
    // streamStateOf takes the position before the uid.
    base::Expected<sessionStreamState> st =
        streamStateOf(argStr(c.args, 0), argStr(c.args, 1), after, argStr(c.args, 2));
    if (!st) return std::unexpected(st.error());
    return MarshalSessionStreamState(*st);
  });
  table.Add("loadOlderSessionHistory", [this](const Call& c) -> CallResult {
    // The page sends the two halves of the cursor as separate arguments, 3 and 4, and they are
    // joined here.
    sessionHistoryCursor before;
    arg(c.args, 3, before.run);
    arg(c.args, 4, before.seq);
    base::Expected<sessionHistory> page =
        loadOlderSessionHistory(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2), before);
    if (!page) return std::unexpected(page.error());
    return MarshalSessionHistory(*page);
  });
  table.Add("reloadSessionHistory", [this](const Call& c) -> CallResult {
    base::Expected<sessionHistory> page =
        reloadSessionHistory(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2));
    if (!page) return std::unexpected(page.error());
    return MarshalSessionHistory(*page);
  });
  table.Add("setSessionDisplayName", [this](const Call& c) -> CallResult {
    return setSessionDisplayName(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2),
                                 argStr(c.args, 3));
  });
  table.Add("shareSession", [this](const Call& c) -> CallResult {
    std::vector<std::string> subjects;
    // The subjects come as one list in argument 3; the two arguments after it are plain text.
    arg(c.args, 3, subjects);
    return shareSession(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2), subjects,
                        argStr(c.args, 4), argStr(c.args, 5));
  });
  // Registered from here so that the attachment calls come with the session family and need no
  // separate step.
  registerSessionAttachmentCalls(table);
}

}  // namespace qm::bridge
