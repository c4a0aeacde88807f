// The records of settling sessions after actions and of writing into a
// session: one settle request, one direct read's answer, and the claim on
// files attached to a session input or a new session.
//
// Thread-safety: plain records; the App's lock guards the App's copies.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_SETTLE_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_SETTLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/bridge/session_attachments.h"
#include "desktop/internal/bridge/sessionsettleread/sessionsettleread.h"
#include "desktop/internal/qm/agent_session.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/session_attach.h"

namespace qm::bridge {

// How long a settle request lives, how often the settle loop lists, and how
// many single sessions it reads at once.
inline constexpr std::chrono::seconds sessionSettleLife{5};
inline constexpr std::chrono::milliseconds sessionSettleInterval{250};
inline constexpr std::size_t sessionDirectReadsMax = 4;
// How long a pass waits for the list read it started.
inline constexpr std::chrono::milliseconds sessionSettleListWait{100};
// The follow-up list read after a direct answer settled a request.
inline constexpr std::chrono::seconds sessionRefreshAfterDirectBound{5};

// One settle request: the incarnation acted on and what it waits for.
struct sessionSettleRequest {
  std::string ns, name, uid;
  sessionsettleread::Kind kind = sessionsettleread::KindNone;
  // For an input: its id once the receipt came, and the question it
  // answered (0: none).
  std::int64_t pending = 0;
  std::int64_t answers = 0;
  std::uint64_t answersRun = 0;
  sessionsettleread::Time deadline{};
};

// What one direct read answered, with what it started from.
struct sessionDirectAnswer {
  base::Context ctx{};
  std::uint64_t id = 0;
  qm::AgentSession row{};
  qm::Result result{};
  sessionSettleRequest req{};
  std::uint64_t gen = 0;
  std::string search{};
  std::map<std::uint64_t, sessionSettleRequest> requests{};
};

// Where a sent input's answer from the stream and its settle id meet: the
// receipt is recorded exactly once, by whichever of the two comes second.
// Safe from any thread.
class inputRendezvous {
 public:
  using Record = std::function<void(std::uint64_t settle, std::int64_t input, bool accepted)>;
  explicit inputRendezvous(Record record) : record_(std::move(record)) {}

  // The stream answered the input.
  void Observed(std::int64_t input, bool accepted);
  // start registers the settle and answers its id (0: none); it runs under
  // the rendezvous lock, so an answer arriving meanwhile waits for the id.
  void Settle(const std::function<std::uint64_t()>& start);

 private:
  std::mutex mu_;
  Record record_;
  std::uint64_t settle_ = 0;
  bool observed_ = false;
  std::int64_t input_ = 0;
  bool accepted_ = false;
};

// A session input with its attachment ids replaced by claimed paths; the
// claim carries the same paths beside it.
struct sessionInputClaim {
  std::string line{};
  sessionAttachmentClaim claim{};
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_SETTLE_H_
