// The page calls of the shown terminal pane.
#include <utility>

#include "base/crypto/encoding.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/args.h"
#include "desktop/internal/bridge/dispatch.h"

namespace qm::bridge {
namespace {

// The page's terminal client: its script and module (base64 in JSON).
struct terminalClientReply {
  std::string glue{};
  std::string module{};
  static const base::FieldSet<terminalClientReply>& JSONFields() {
    using S = terminalClientReply;
    static const base::FieldSet<S> fields{{"glue", &S::glue}, {"module", &S::module}};
    return fields;
  }
};

std::uint64_t argUint(const Args& args, std::size_t n) {
  std::uint64_t v = 0;
  arg(args, n, v);
  return v;
}

TerminalKey keyArgs(const Args& args, std::size_t ns, std::size_t name, std::size_t local) {
  return TerminalKey{argStr(args, ns), argStr(args, name), argBool(args, local)};
}

}  // namespace

void App::registerTerminalCalls(CallTable& table) {
  table.Add("openTerminalPane", [this](const Call& c) -> CallResult {
    base::Expected<terminalOpen> open =
        openTerminalPane(keyArgs(c.args, 0, 1, 4), argStr(c.args, 2), argBool(c.args, 3),
                         c.terminalAdmission);
    if (!open) return std::unexpected(callreply::CallError(open.error()));
    return base::EncodeJSON(*open);
  });
  table.Add("showTerminalPane", [this](const Call& c) -> CallResult {
    return base::EncodeJSON(
        showTerminalPane(argUint(c.args, 0), keyArgs(c.args, 1, 2, 4), argStr(c.args, 3)));
  });
  table.Add("closeTerminalPane", [this](const Call& c) -> CallResult {
    closeTerminalPane(argUint(c.args, 0), argBool(c.args, 1), argUint(c.args, 2));
    return std::string(kAnswerTrue);
  });
  table.Add("terminalPaneEvent", [this](const Call& c) -> CallResult {
    std::int64_t paneID = -1;
    arg(c.args, 4, paneID);
    terminalPaneEvent(argUint(c.args, 0), argStr(c.args, 1),
                      static_cast<int>(argInt(c.args, 2)), argStr(c.args, 3), paneID);
    return std::string(kAnswerTrue);
  });
  table.Add("terminalClient", [this](const Call&) -> CallResult {
    TerminalClientFiles files = terminalClientFiles();
    if (!files.Found) return std::unexpected(callreply::CallError(errNoTerminalClient));
    return base::EncodeJSON(terminalClientReply{.glue = std::move(files.Glue),
                                                .module = base::Base64Encode(files.Module)});
  });
}

}  // namespace qm::bridge
