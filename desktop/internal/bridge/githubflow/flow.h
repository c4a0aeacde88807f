// The long-lived state behind the page's GitHub and MCP section: at most
// one connection attempt at a time, the last provider snapshot, and
// connection deletes. Every change asks the bridge to push; the bridge then
// renders the section with View.
//
//   githubflow::Flow flow(githubflow::Deps{.Ctx = ctx, .Spawn = ..., .Open = ...,
//                                          .Push = ...});
//   std::uint64_t gen = flow.StartConnect("GlobalCredentialProvider", "github");
//   flow.Call("cancelGitHubFlow", args);   // args(0) == "" cancels the current one
//
// Attempts are fenced by a generation that rises at every start and cancel,
// reads by a generation of their own, so late work of a replaced attempt or
// read changes nothing.
//
// Thread-safety: every method may be called from any thread. The flow's
// mutex comes after the App lock: View is called with the App lock held,
// and the flow never calls out (Push, Spawn, Show, Read, Revoke, a cancel)
// while holding its mutex, except Open, which must therefore neither call
// back into the flow nor take the App lock.
#ifndef DESKTOP_INTERNAL_BRIDGE_GITHUBFLOW_FLOW_H_
#define DESKTOP_INTERNAL_BRIDGE_GITHUBFLOW_FLOW_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "desktop/internal/qm/result.h"
#include "internal/termtree/subjects.h"

namespace qm::githubflow {

namespace gc = qm::githubconnect;

struct Deps {
  base::Context Ctx = base::Context::Background();
  // Starts work on a task of its own; false once the App is closing.
  std::function<bool(std::function<void()>)> Spawn{};
  std::function<base::Expected<>(const std::string&)> Open{};
  std::function<void()> Push{};
  // Shows and focuses the window; may be absent.
  std::function<void()> Show{};
  std::function<void(const base::Context&, const gc::InstallParams&, const gc::EventFunc&)>
      Install{};
  std::function<void(const base::Context&, std::string_view, std::string_view,
                     const gc::EventFunc&)>
      Connect{};
  std::function<void(const base::Context&, std::string_view, std::string_view, std::string_view,
                     const gc::EventFunc&)>
      ConnectAt{};
  std::function<void(const base::Context&, std::string_view, std::string_view,
                     const gc::EventFunc&)>
      ConnectMCP{};
  std::function<gc::Snapshot(const base::Context&)> Read{};
  std::function<Result(const base::Context&, const gc::Authorization&)> Revoke{};

  // The empty tool-facing fields set to the githubconnect functions; Revoke
  // with a closed write gate.
  Deps WithDefaults() const;
};

// One connection attempt: "install", "connect" or "mcp", what it names,
// its last event and the last web address any event carried.
struct attempt {
  std::string kind{};
  gc::Provider target{};
  gc::Event ev{};
  std::string url{};
  bool done = false;
};

// The page calls Call serves.
inline constexpr std::array<std::string_view, 9> Functions = {
    "connectGitHub",   "connectGitHubAt",    "connectMCP",
    "installGitHubApp", "cancelGitHubFlow",  "reopenGitHubVerify",
    "githubRefresh",   "deleteConnectionAt", "deleteGitHubAuthorization"};
bool isFunction(std::string_view fn);

// The page's i-th argument as text, "" when absent.
using ArgReader = std::function<std::string(int)>;

// The answer of Call: a JSON value's text ("true", a generation) or an
// error.
using CallAnswer = base::Expected<std::string>;

class Flow {
 public:
  explicit Flow(Deps deps);
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  CallAnswer Call(std::string_view name, const ArgReader& arg);

  void StartInstall(const gc::InstallParams& p);
  std::uint64_t StartConnect(std::string_view kind, std::string_view name);
  std::uint64_t StartConnectAt(std::string_view kind, std::string_view name,
                               std::string_view origin);
  void StartMCP(std::string_view kind, std::string_view name);
  // An "mcp" attempt that ends at once: a sign-in is needed first.
  void UnavailableMCP(std::string_view kind, std::string_view name);
  void Refresh();

  // The section's JSON.
  // REQUIRES: the App lock held (the lock order is App lock, then mu_).
  std::string View(bool loggedIn, bool known, bool daemonAlive,
                   const termtree::Subjects& subjects) const;

 private:
  using run = std::function<void(const base::Context&, const gc::EventFunc&)>;
  std::uint64_t start(std::string kind, gc::Provider target, bool mcpGate, run r);
  void onEvent(std::uint64_t gen, const gc::Event& e);
  void openOnce(std::uint64_t gen, const std::string& url);
  void reopen(std::string_view genText);
  void cancel(std::string_view genText);
  void deleteAuthorization(std::string_view name, std::string_view origin, bool matchOrigin);

  const Deps deps_;
  mutable std::mutex mu_;
  std::uint64_t gen_ = 0;
  base::CancelFunc cxl_{};
  std::set<std::string> opened_{};
  std::optional<attempt> cur_{};
  std::uint64_t readGen_ = 0;
  gc::Snapshot snap_{};
  bool loaded_ = false;
  std::string deleting_{};
  std::string notice_{};
  std::optional<std::vector<std::string>> reach_{};
};

}  // namespace qm::githubflow

#endif  // DESKTOP_INTERNAL_BRIDGE_GITHUBFLOW_FLOW_H_
