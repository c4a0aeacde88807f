// The one door of every page call: the route gate, the families handed over
// whole to their packages, then the call table.
#include <fmt/format.h>

#include <algorithm>
#include <shared_mutex>
#include <utility>

#include "base/gotext/quote.h"
#include "base/json/write.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/appupdate/appupdate.h"
#include "desktop/internal/bridge/errorlog/call.h"
#include "desktop/internal/bridge/githubflow/flow.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"
#include "desktop/internal/bridge/routeflags/routes.h"
#include "desktop/internal/bridge/urlrequests/urlrequests.h"
#include "desktop/internal/qm/configs/call.h"
#include "desktop/internal/qm/credentials/call.h"
#include "desktop/internal/qm/daemon_socket.h"

namespace qm::bridge {

std::vector<std::string> App::CallNames() const {
  std::vector<std::string> names = calls_.Names();
  names.insert(names.end(), errorlog::Functions.begin(), errorlog::Functions.end());
  names.insert(names.end(), configs::Functions.begin(), configs::Functions.end());
  names.insert(names.end(), credentials::Functions.begin(), credentials::Functions.end());
  names.insert(names.end(), githubflow::Functions.begin(), githubflow::Functions.end());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Only the transfer calls: the others may hold a file panel open for as
// long as the person takes, which must not hold up a switch of the route.
bool isFileCall(std::string_view fn) {
  return fn == "fileTransferAction" || fn == "fileTransferChoice";
}

}  // namespace

void App::buildCallTable() {
  registerAppCalls(calls_);
  registerWorkstationCalls(calls_);
  registerStatusCalls(calls_);
  registerRuntimeCalls(calls_);
  urlOpens_->registerCalls(calls_);
  updates_->registerCalls(calls_);
  registerBindingCalls(calls_);
  registerSessionCalls(calls_);
  registerSessionWriteCalls(calls_);
  registerSessionRouteCalls(calls_);
  registerShareNoticeCalls(calls_);
  registerPreferenceCalls(calls_);
  registerSignInCalls(calls_);
  registerRelayCalls(calls_);
  registerTerminalCalls(calls_);
}

CallResult App::callStores(const std::string& fn, const Args& args) {
  std::vector<credentials::RawArg> raw;
  raw.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) raw.emplace_back(base::ToJSON(args.at(i)));
  apiread::Exchange send = qm::Exchange;
  if (configs::isFunction(fn)) return configs::Call(ctx_, send, writeGate(), fn, raw);
  return credentials::Call(ctx_, send, writeGate(), fn, raw);
}

CallResult App::callGitHub(const std::string& fn, const Args& args) {
  githubflow::ArgReader arg = [&](int n) { return argStr(args, static_cast<std::size_t>(n)); };
  if (fn == "connectMCP") {
    bool loggedIn = false;
    {
      std::lock_guard lock(mu_);
      loggedIn = state_.LoggedIn;
    }
    if (!loggedIn) {
      github_->UnavailableMCP(arg(0), arg(1));
      return std::string(kAnswerTrue);
    }
  }
  auto answer = github_->Call(fn, arg);
  if (!answer) return std::unexpected(callreply::CallError(answer.error()));
  return *answer;
}

CallResult App::dispatch(const std::string& fn, const Args& args) {
  // Transfer calls run whole under the shared file lock, so a switch of the
  // Files route waits for them and later ones wait for the switch.
  std::shared_lock<std::shared_mutex> fileCall;
  if (isFileCall(fn)) fileCall = std::shared_lock(fileOps_);
  bool allowed = false;
  base::Context terminalAdmission;
  base::Context fileAdmission;
  {
    std::lock_guard lock(mu_);
    const routeflags::Routes& routes = state_.Routes;
    allowed = routeflags::Allows(fn, host_.SessionsEnabled, routes);
    // Taken for every call, so that a route switched off between here and
    // the handler's work still ends that work.
    terminalAdmission = terminalWrites_.Context(ctx_, routes.Terminals);
    fileAdmission = fileWrites_.Context(ctx_, routes.Files);
  }
  if (!allowed) return std::unexpected(callreply::CallError(unknownFunction(fn)));

  // The credential and configuration families answer values of their own
  // and never push: they are handed over whole, with the raw arguments.
  if (configs::isFunction(fn) || credentials::isFunction(fn)) return callStores(fn, args);
  if (errorlog::isFunction(fn)) return callErrorLog(fn, args);
  if (githubflow::isFunction(fn)) return callGitHub(fn, args);

  const CallHandler* handler = calls_.Find(fn);
  if (handler == nullptr) return std::unexpected(callreply::CallError(unknownFunction(fn)));
  return (*handler)(Call{fn, args, terminalAdmission, fileAdmission});
}

}  // namespace qm::bridge
