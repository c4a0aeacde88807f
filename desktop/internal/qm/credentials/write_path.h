// The one path by which credential and configuration page calls write to
// the daemon, the object read they share, and the sentences they answer.
//
//   auto [body, outcome] = SendOnce(ctx, send, gate, who,
//                                   localapi::CreateAt(who.Origin, gv, "secrets", who.Namespace),
//                                   checkedBody);
//   if (!outcome.OK) return outcome;  // refusal is the sentence the page shows
//
// A write reaches the daemon once or is reported: it is never retried,
// never sent through the companion tool and never preceded by a read.
//
// Thread-safety: functions without shared state; each call carries its own
// deadline.
#ifndef DESKTOP_INTERNAL_QM_CREDENTIALS_WRITE_PATH_H_
#define DESKTOP_INTERNAL_QM_CREDENTIALS_WRITE_PATH_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/credentials/who.h"
#include "desktop/internal/qm/write_gate.h"
#include "internal/cli/localapi/request.h"
#include "pkg/api/object.h"

namespace qm::credentials {

inline constexpr std::chrono::seconds readTimeout{20};
inline constexpr std::chrono::seconds writeTimeout{20};

inline constexpr std::string_view notTakenSentence =
    "Quarrymint's background service did not take the request, so nothing was changed. Check "
    "that it is running, then try again.";
inline constexpr std::string_view lostSentence =
    "The daemon received this request but its answer was lost, so refresh to see whether it took "
    "effect.";
inline constexpr std::string_view noAnswerSentence =
    "Quarrymint's background service did not answer.";

// The answer of every credential write.
struct Outcome {
  bool OK = false;
  std::string Refusal{};
  bool Refused = false;
  bool Lost = false;
  int Status = 0;
  std::string Reason{};
  // The written object, without its secret values, when it was asked for.
  std::optional<api::Object> Object{};

  bool operator==(const Outcome&) const = default;
  static const base::FieldSet<Outcome>& JSONFields();
};

// The outcome of a write refused before anything was sent.
Outcome notTaken();

// "secret" or "integration".
using Kind = std::string;

// Where a kind lives: its group version and resource.
struct Address {
  std::string GroupVersion{};
  std::string Resource{};
};
std::optional<Address> address(std::string_view kind);

// Sends req with body to who's origin once, within writeTimeout, only while
// gate is open; the answer body (on success) and the outcome.
std::pair<std::string, Outcome> SendOnce(const base::Context& ctx, const apiread::Exchange& send,
                                         const WriteGate& gate, const Who& who,
                                         const localapi::Request& req, std::string_view body);

// SendOnce; with wantObject, a successful answer that decodes becomes the
// outcome's object through Redacted.
Outcome write(const base::Context& ctx, const apiread::Exchange& send, const WriteGate& gate,
              const Who& who, const localapi::Request& req, std::string_view body, bool wantObject);

// One object read through send (the caller bounds it): the object, or the
// failure sentence. A 404 is neither: no object and no failure.
struct objectAt {
  std::optional<api::Object> object{};
  std::string fail{};
};
objectAt readAt(const base::Context& ctx, const apiread::Exchange& send,
                const localapi::Request& req);

}  // namespace qm::credentials

#endif  // DESKTOP_INTERNAL_QM_CREDENTIALS_WRITE_PATH_H_
