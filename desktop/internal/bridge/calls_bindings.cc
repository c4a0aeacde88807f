// The Ports page calls. None is held back by a route switch.
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"

namespace qm::bridge {

// The handlers capture this, so the App must outlive the table. Arguments are read by position,
// and that order is the contract with the page: each call that takes arguments has a string first.
void App::registerBindingCalls(CallTable& table) {
  table.Add("showBindings", [this](const Call&) -> CallResult {
    setBindingsOpen(true);
    return std::string(kAnswerTrue);
  });
  // The counterpart of showBindings: both go through one setter and answer true whatever the state
  // was before.
  table.Add("leaveBindings", [this](const Call&) -> CallResult {
    setBindingsOpen(false);
    return std::string(kAnswerTrue);
  });
  // From here on the handlers return the method's own result, so a failure reaches the page as the
  // method worded it.
  table.Add("setBindingEnabled", [this](const Call& c) {
    return setBindingEnabled(argStr(c.args, 0), argBool(c.args, 1));
  });
  table.Add("setBindingLine", [this](const Call& c) {
    return setBindingLine(argStr(c.args, 0), argStr(c.args, 1), argBool(c.args, 2));
  });
  table.Add("moveBindingLine", [this](const Call& c) {
    return moveBindingLine(argStr(c.args, 0), argStr(c.args, 1), argInt(c.args, 2));
  });
  table.Add("fixBindingLines",
            [this](const Call& c) { return fixBindingLines(argStr(c.args, 0)); });
  table.Add("overrideBindingPort", [this](const Call& c) {
    return overrideBindingPort(argStr(c.args, 0), argStr(c.args, 1));
  });
  // Positions 1 and 2 are both integers, so swapping them would still compile; keep them in step
  // with the method's parameters.
  table.Add("addBindingPort", [this](const Call& c) {
    return addBindingPort(argStr(c.args, 0), argInt(c.args, 1), argInt(c.args, 2),
                          argBool(c.args, 3));
  });
  // The same holds for these three strings, which the compiler can't tell apart.
  table.Add("addBindingSocket", [this](const Call& c) {
    return addBindingSocket(argStr(c.args, 0), argStr(c.args, 1), argStr(c.args, 2),
                            argBool(c.args, 3));
  });
  table.Add("openBindingLine", [this](const Call& c) {
    return openBindingLine(argStr(c.args, 0), argStr(c.args, 1));
  });
  table.Add("setBindingForwardAll", [this](const Call& c) {
    return setBindingForwardAll(argStr(c.args, 0), argBool(c.args, 1));
  });
  table.Add("setBindingURLForward", [this](const Call& c) {
    return setBindingURLForward(argStr(c.args, 0), argBool(c.args, 1));
  });
  table.Add("connectBinding", [this](const Call& c) { return connectBinding(argStr(c.args, 0)); });
  table.Add("deleteBinding", [this](const Call& c) { return deleteBinding(argStr(c.args, 0)); });
  table.Add("bindingYAML", [this](const Call& c) { return bindingYAML(argStr(c.args, 0)); });
}

}  // namespace qm::bridge
