// The terminal family of the call table: panes, the tree's view and
// actions, projects and links. Gated names (routeflags::TerminalCalls) never
// reach these handlers while the Terminals route is off.
#include <limits>
#include <utility>

#include "base/crypto/encoding.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/qm/web_link.h"

namespace qm::bridge {
namespace {

// The page's terminal client: its script and module (base64 in JSON).
struct terminalClientReply {
  std::string glue{};
  std::string module{};
  static const base::FieldSet<terminalClientReply>& JSONFields() {
    using S = terminalClientReply;
    // The field set is a function-local static, so it is built on the first encode and the later
    // ones share it.
    static const base::FieldSet<S> fields{{"glue", &S::glue}, {"module", &S::module}};
    return fields;
  }
};

// v starts at 0, so the value returned is defined even when arg writes nothing into it. A caller
// therefore can't tell a 0 the page sent from an argument that was never filled in.
std::uint64_t argUint(const Args& args, std::size_t n) {
  std::uint64_t v = 0;
  arg(args, n, v);
  return v;
}

// For actions whose error is a CallError already: it is passed on as it stands, where handlers
// holding a base::Error wrap it first. Success carries no data, so the answer is the fixed true.
CallResult answerTrue(const std::expected<void, callreply::CallError>& done) {
  if (!done) return std::unexpected(done.error());
  return std::string(kAnswerTrue);
}

// The positions come from the caller because the local flag moves with the arguments in front of
// it: closeTerminalSession reads its key at 0, 1, 2, renameTerminalSession at 0, 1, 3 and
// openTerminalPane at 0, 1, 4.
TerminalKey keyArgs(const Args& args, std::size_t ns, std::size_t name, std::size_t local) {
  return TerminalKey{argStr(args, ns), argStr(args, name), argBool(args, local)};
}

}  // namespace

// The handlers capture this, so the table must not be called once the App is gone. They read their
// arguments by position, so the numbers here have to change together with the page's calls. Where
// c.terminalAdmission is passed on, the method called can tell whether the route the call was let
// in under still stands.
void App::registerTerminalCalls(CallTable& table) {
  table.Add("openTerminalPane", [this](const Call& c) -> CallResult {
    base::Expected<terminalOpen> open =
        openTerminalPane(keyArgs(c.args, 0, 1, 4), argStr(c.args, 2), argBool(c.args, 3),
                         c.terminalAdmission);
    if (!open) return std::unexpected(callreply::CallError(open.error()));
    return base::EncodeJSON(*open);
  });
  table.Add("showTerminalPane", [this](const Call& c) -> CallResult {
    // The pane's number comes first here, which moves the namespace and name to 1 and 2, while the
    // local flag stays at 4.
    return base::EncodeJSON(
        showTerminalPane(argUint(c.args, 0), keyArgs(c.args, 1, 2, 4), argStr(c.args, 3)));
  });
  table.Add("closeTerminalPane", [this](const Call& c) -> CallResult {
    closeTerminalPane(argUint(c.args, 0), argBool(c.args, 1), argUint(c.args, 2));
    return std::string(kAnswerTrue);
  });
  table.Add("terminalPaneEvent", [this](const Call& c) -> CallResult {
    // Starting at -1 keeps a call that gives no pane number apart from one that names pane 0.
    std::int64_t paneID = -1;
    arg(c.args, 4, paneID);
    terminalPaneEvent(argUint(c.args, 0), argStr(c.args, 1),
                      static_cast<int>(argInt(c.args, 2)), argStr(c.args, 3), paneID);
    return std::string(kAnswerTrue);
  });
  table.Add("terminalClient", [this](const Call&) -> CallResult {
    TerminalClientFiles files = terminalClientFiles();
    if (!files.Found) return std::unexpected(callreply::CallError(errNoTerminalClient));
    // The module's bytes need not be valid text, which a JSON string has to be, so they travel as
    // base64; the script is moved in as it is.
    return base::EncodeJSON(terminalClientReply{.glue = std::move(files.Glue),
                                                .module = base::Base64Encode(files.Module)});
  });
  table.Add("openTerminalLink", [this](const Call& c) -> CallResult {
    // The page's text is handed to OpenWebLink rather than to openURL, so what gets opened is the
    // link OpenWebLink passes to the callback, not the raw argument.
    return acknowledge(qm::OpenWebLink(argStr(c.args, 0), [this](std::string_view link) {
      return openURL(std::string(link));
    }));
  });

  // The tree's view.
  table.Add("routeShown", [this](const Call& c) -> CallResult {
    routeShown(argStr(c.args, 0));
    return std::string(kAnswerTrue);
  });
  table.Add("selectTerminalRow", [this](const Call& c) -> CallResult {
    return acknowledge(selectTerminalRow(argStr(c.args, 0), c.terminalAdmission));
  });
  table.Add("collapseTerminalRow", [this](const Call& c) -> CallResult {
    return acknowledge(
        collapseTerminalRow(argStr(c.args, 0), argBool(c.args, 1), c.terminalAdmission));
  });
  table.Add("leaveTerminals", [this](const Call&) -> CallResult {
    // The tree hands back the rest of its work as a function, which is run here before the drops
    // are dealt with. The copies go before the state is cleared, and that last step pushes only
    // when there was a state to clear.
    std::function<void()> finish = leaveTerminalTree();
    finish();
    removeTerminalDrops();
    clearTerminalDropState();
    return std::string(kAnswerTrue);
  });

  // The tree's actions.
  table.Add("newTerminalSession", [this](const Call& c) -> CallResult {
    // The list starts empty, so a call that fills in no sources passes an empty one on.
    std::vector<std::string> sources;
    arg(c.args, 7, sources);
    return answerTrue(newTerminalSession(
        argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2),
        static_cast<int>(argInt(c.args, 3)), static_cast<int>(argInt(c.args, 4)),
        argStr(c.args, 5), argStr(c.args, 6), sources, argStr(c.args, 8), c.terminalAdmission));
  });
  table.Add("retryTerminalSession", [this](const Call& c) -> CallResult {
    return answerTrue(retryTerminalSession(argStr(c.args, 0), c.terminalAdmission));
  });
  table.Add("dismissTerminalSession", [this](const Call& c) -> CallResult {
    return acknowledge(dismissTerminalSession(argStr(c.args, 0), c.terminalAdmission));
  });
  table.Add("renameTerminalSession", [this](const Call& c) -> CallResult {
    return answerTrue(renameTerminalSession(keyArgs(c.args, 0, 1, 3), argStr(c.args, 2),
                                            c.terminalAdmission));
  });
  table.Add("setTerminalPaneTitle", [this](const Call& c) -> CallResult {
    return answerTrue(setTerminalPaneTitle(keyArgs(c.args, 0, 1, 4), argStr(c.args, 2),
                                           argStr(c.args, 3), c.terminalAdmission));
  });
  table.Add("closeTerminalSession", [this](const Call& c) -> CallResult {
    return answerTrue(closeTerminalSession(keyArgs(c.args, 0, 1, 2), c.terminalAdmission));
  });
  for (const char* name :
       {"addTerminalPane", "removeTerminalPane", "moveTerminalPane", "moveTerminalSession"}) {
    // One handler serves the four names and tells them apart by c.fn, so a name added to this list
    // must also be one that editTerminalSession knows.
    table.Add(name, [this](const Call& c) -> CallResult {
      return answerTrue(editTerminalSession(std::string(c.fn), keyArgs(c.args, 0, 1, 4),
                                            argStr(c.args, 2), argBool(c.args, 3),
                                            c.terminalAdmission));
    });
  }
  for (const char* name : {"addProjectWorkstation", "removeProjectWorkstation", "removeProject"}) {
    // Both string arguments are passed on whichever of the three names was called; projectAction
    // picks the action by c.fn.
    table.Add(name, [this](const Call& c) -> CallResult {
      return answerTrue(projectAction(std::string(c.fn), argStr(c.args, 0), argStr(c.args, 1),
                                      c.terminalAdmission));
    });
  }
  // Drops onto the pane shown.
  table.Add("terminalDropBegin", [this](const Call& c) -> CallResult {
    // An argument that is no manifest, such as the number 7, is not turned away here: the call
    // goes on, and terminalDropBegin answers with the refusal the user is shown.
    terminaldrop::Manifest manifest;
    arg(c.args, 2, manifest);
    base::Expected<std::string> id =
        terminalDropBegin(argUint(c.args, 0), argStr(c.args, 1), manifest, c.terminalAdmission);
    if (!id) return std::unexpected(callreply::CallError(id.error()));
    // The id is encoded, so the page receives it as a quoted JSON string.
    return base::EncodeJSON(*id);
  });
  table.Add("terminalDropChunk", [this](const Call& c) -> CallResult {
    // An index past int's range names no file; it must not wrap onto one.
    const std::int64_t index = argInt(c.args, 1);
    // With a 32-bit int, 4294967296 would be cut to 0 and its bytes would land in the first file.
    // Such an index, like a negative one, becomes -1 instead.
    const int file = index >= 0 && index <= std::numeric_limits<int>::max()
                         ? static_cast<int>(index)
                         : -1;
    // A chunk carries no admission, unlike a begin or an end: its gate is the id, which must still
    // name a drop in the table, and leaving the route empties that table.
    return acknowledge(terminalDropChunk(argStr(c.args, 0), file, argInt(c.args, 2),
                                         argStr(c.args, 3)));
  });
  table.Add("terminalDropEnd", [this](const Call& c) -> CallResult {
    base::Expected<terminalDropReply> reply = terminalDropEnd(argStr(c.args, 0), c.terminalAdmission);
    if (!reply) return std::unexpected(callreply::CallError(reply.error()));
    return base::EncodeJSON(*reply);
  });
  table.Add("terminalDropNotPasted", [this](const Call& c) -> CallResult {
    // The answer is true even when the report is ignored, as it is when another pane is shown by
    // now.
    terminalDropNotPasted(argUint(c.args, 0), argStr(c.args, 1), argBool(c.args, 2),
                          argInt(c.args, 3));
    return std::string(kAnswerTrue);
  });
  table.Add("terminalWorktreeSources", [this](const Call& c) -> CallResult {
    base::Expected<std::vector<std::string>> sources =
        terminalWorktreeSources(argStr(c.args, 0), c.terminalAdmission);
    if (!sources) return std::unexpected(callreply::CallError(sources.error()));
    return base::EncodeJSON(*sources);
  });
}

}  // namespace qm::bridge
