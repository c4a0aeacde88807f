// The background reading of session shares: which namespaces are shown,
// which listing each has, when each is read again, and the loop that reads
// them, at most 8 at once, each again 300 s after its last read.
//
//   sessionlist::Shares shares;                       // one per App
//   shares.DecorateLocked(rows, accounts, users);     // under the App lock
//   spawn([&] { shares.Run(ctx, statusRead, mu, held, qm::ReadSessionShares, changed); });
//   shares.Wake();                                    // a managed sign-in ended
//
// Thread-safety: the listing state is read and written only under the lock
// handed to Run (the App lock), which callers of DecorateLocked hold; Wake
// may be called from any thread, with or without that lock. The reader
// runs without the lock.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSIONLIST_SHARES_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSIONLIST_SHARES_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/session_shares.h"

namespace qm::sessionlist {

using Time = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxShareReads = 8;
inline constexpr std::chrono::seconds kShareRecheck{300};

// One signed-in control plane the listings were read for.
struct sessionShareAccount {
  std::string name{};
  std::string url{};
  std::string user{};
  friend bool operator==(const sessionShareAccount&, const sessionShareAccount&) = default;
};

struct shareCheck {
  std::string ns{};
  std::uint64_t generation = 0;
  // When it became due; absent for a first read.
  std::optional<Time> deadline{};
  friend bool operator==(const shareCheck&, const shareCheck&) = default;
};

class Shares {
 public:
  using Reader =
      std::function<base::Expected<qm::SessionShares>(const base::Context&, const std::string&)>;

  explicit Shares(std::function<Time()> now = [] { return std::chrono::steady_clock::now(); });
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;

  // REQUIRES: the App lock held. updateScope, then the rows decorated.
  void DecorateLocked(std::vector<qm::AgentSession>& rows,
                      const std::vector<sessionShareAccount>& accounts,
                      std::span<const std::string> users);

  // The loop: waits for ready, then reads due namespaces until ctx ends.
  // held (called under mu) tells whether a managed sign-in holds the App;
  // changed (called without mu) when a shown namespace's listing landed.
  void Run(const base::Context& ctx, const base::Context& ready, std::mutex& mu,
           const std::function<bool()>& held, const Reader& reader,
           const std::function<void()>& changed);

  // Offers the loop a wake without blocking.
  void Wake();

  // Parts of the loop, exposed for tests. REQUIRES (both): mu not held.
  std::pair<std::vector<shareCheck>, std::optional<Time>> dueChecks(
      std::mutex& mu, const std::set<std::string>& active, const std::function<bool()>& held);
  bool applyResult(const base::Context& ctx, std::mutex& mu, const std::function<bool()>& held,
                   const shareCheck& check, Time started,
                   std::optional<qm::SessionShares> listing);

  // REQUIRES: the App lock held.
  void updateScope(const std::vector<qm::AgentSession>& rows,
                   const std::vector<sessionShareAccount>& accounts);

 private:
  struct shareResult {
    shareCheck check;
    Time started;
    std::optional<qm::SessionShares> listing;
  };

  const std::function<Time()> now_;

  // Guarded by the App lock.
  std::vector<sessionShareAccount> accounts_;
  std::uint64_t generation_ = 0;
  std::set<std::string> namespaces_;
  qm::SessionShareListings listings_;
  std::map<std::string, Time> nextCheck_;

  // The loop's inbox: results of reads and the wake offer.
  std::mutex inboxMu_;
  std::condition_variable inboxCv_;
  std::vector<shareResult> results_;
  bool woken_ = false;
};

}  // namespace qm::sessionlist

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSIONLIST_SHARES_H_
