// The power writes of a workstation (start, stop, restart) through the
// daemon.
//
// A power write reads the workstation, edits its spec and sends the edit as
// a merge patch guarded by the resource version it was computed against.
// When another writer changed the object in between, the daemon answers a
// conflict; the write then reads the object again, applies the verb to the
// fresh copy and sends again, a few times, with short jittered waits:
//
//   base::Expected<Doc> doc = Power(ctx, socket, 180s, "restart", nonce, "team", "w1");
//   if (!doc && base::Is(doc.error(), ErrNotSent)) return RunTool();
//   if (!doc) return LostAnswer();
//   Show(*doc);  // the lines of the power report
//
// Only a failure before anything reached the daemon, or a lost first
// answer, comes back as an error; every other outcome is a Doc.
//
// Thread-safety: each call shares nothing with another.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_POWER_WRITE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_POWER_WRITE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/origin_write.h"
#include "internal/workstation/powerreport/compose.h"
#include "internal/workstation/powerreport/spec_edits.h"
#include "pkg/api/object.h"

namespace qm::apiread {

// The wall clock a start stamps its intent with; tests pass a fixed one.
using Now = std::function<std::chrono::system_clock::time_point()>;

// What one power verb does to a workstation and says when it moved it.
struct powerVerbRules {
  powerreport::SpecEdit mutate{};
  powerreport::Intent intent{};
  powerreport::MovedLine moved{};
};

// The rules of "start", "stop" and "restart" (which alone uses nonce);
// nothing for any other verb.
std::optional<powerVerbRules> powerVerb(std::string_view verb, std::string nonce,
                                        Now now = std::chrono::system_clock::now);

// Sends obj's spec as a guarded merge patch against before's when the
// patch is exact and obj has a resource version, else obj whole.
base::Expected<answer> sendPowerSpec(const base::Context& ctx, const Exchange& send,
                                     const OriginWrite& write, std::string_view origin,
                                     const api::Object& before, const api::Object& obj);

// The power report's lines as a Doc: exit code 1 when they say failed.
Doc composed(const powerreport::Target& target);

// Runs verb on the workstation ns/name under timeout. A verb other than
// start, stop or restart is an error matching ErrNotSent, and nothing is
// sent.
base::Expected<Doc> Power(const base::Context& ctx, const std::string& socket,
                          std::chrono::nanoseconds timeout, std::string_view verb,
                          std::string_view nonce, std::string_view ns, std::string_view name,
                          Now now = std::chrono::system_clock::now);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_POWER_WRITE_H_
