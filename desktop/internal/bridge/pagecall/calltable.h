// The page-call table: one handler per call name, filled once when the App
// is built and only read afterwards.
//
// This package holds what every family of page calls speaks, the App's own
// and each feature package's alike: the table, the call as a handler sees
// it (args.h), the bound on shown reasons (bounded_line.h), and the busy
// marks and action error their writes report through (marks.h). Its names
// stay in the bridge's namespace, since every handler uses them.
//
// Each family of calls registers its handlers from a file of its own
// (calls_app.cc, calls_workstation.cc, urlrequests/calls.cc, ...):
//
//   void App::registerAppCalls(CallTable& table) {
//     table.Add("showWindow", [this](const Call&) -> CallResult {
//       host_.Show();
//       return std::string(kAnswerTrue);
//     });
//     table.Add("openExternal", [this](const Call& c) -> CallResult {
//       return acknowledge(openURL(argStr(c.args, 0)));
//     });
//   }
//
// dispatch asks the route gate first, so a handler never runs for a call
// whose route is switched off. A name nobody registered is answered exactly
// like a refused one.
//
// Thread-safety: a CallTable is written only while the App is being built
// and read from any number of call tasks afterwards; handlers run
// concurrently and take the App lock themselves where they need it.
#ifndef DESKTOP_INTERNAL_BRIDGE_PAGECALL_CALLTABLE_H_
#define DESKTOP_INTERNAL_BRIDGE_PAGECALL_CALLTABLE_H_

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/callreply/callreply.h"

namespace qm::bridge {

class Args;

// The answer of a page call: the JSON text of its value ("true", "null",
// a document), or the failure the page is rejected with.
using CallResult = std::expected<std::string, callreply::CallError>;

// The plain acknowledgement.
inline constexpr std::string_view kAnswerTrue = "true";

// One page call as its handler sees it.
struct Call {
  // The call's name, for handlers shared by several names.
  std::string_view fn;
  const bridge::Args& args;
  // Work of the terminals route, and of the files route, runs under these:
  // they end when the route is switched off, and are already over while it
  // is off.
  base::Context terminalAdmission;
  base::Context fileAdmission;
};

using CallHandler = std::function<CallResult(const Call& call)>;

class CallTable {
 public:
  // Registers handler under name. A name taken already keeps its first
  // handler; the clash is remembered (Clashes) so that a test of the whole
  // table catches two families claiming one name.
  // REQUIRES: handler is callable.
  void Add(std::string name, CallHandler handler);

  // The handler of fn, compared whole and case-sensitively; nullptr when
  // none is registered.
  const CallHandler* Find(std::string_view fn) const;

  std::size_t size() const { return handlers_.size(); }
  // Registered names, in byte order.
  std::vector<std::string> Names() const;
  // Names registered more than once, in the order the repeats came.
  const std::vector<std::string>& Clashes() const { return clashes_; }

 private:
  std::map<std::string, CallHandler, std::less<>> handlers_;
  std::vector<std::string> clashes_;
};

// The error of a call the table does not serve, or whose route is off.
base::Error unknownFunction(std::string_view fn);

// `true`, or the error.
CallResult acknowledge(const base::Expected<>& done);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PAGECALL_CALLTABLE_H_
