// Times in the daemon's documents: RFC 3339 text on the wire, base::NanoTime
// in memory.
//
// Times are written with their fraction (".25", nothing for whole seconds)
// and read with or without one, the way the daemon writes them. The daemon
// writes a time that was never set as "0001-01-01T00:00:00Z", which lies
// before anything a NanoTime holds; it is read as kZeroTime and kZeroTime is
// written back as that text, so such documents survive a round trip:
//
//   struct TerminalPaneSearchResult { base::NanoTime ScreenAt = qm::api::kZeroTime; ... };
//   if (result.ScreenAt == qm::api::kZeroTime) ...  // the daemon gave no time
//
// This header declares the JSON codec of base::NanoTime (see
// base/json/record.h); a record with a time field includes it in the .cc
// that lists its fields.
#ifndef PKG_API_TIME_H_
#define PKG_API_TIME_H_

#include <string>

#include "base/error.h"
#include "base/gotext/rfc3339.h"
#include "base/json/fwd.h"

namespace qm::api {

// A time that was never set.
inline constexpr base::NanoTime kZeroTime = base::NanoTime::min();

}  // namespace qm::api

namespace base {

class DecodeContext;
template <class T>
struct JSONCodec;

template <>
struct JSONCodec<NanoTime> {
  static Expected<> Decode(const nlohmann::json& v, NanoTime& out, DecodeContext& ctx);
  static nlohmann::json Encode(const NanoTime& v);
  static void Write(const NanoTime& v, std::string& out);
  // A time is never left out as empty: only an absent (optional) one is.
  static bool IsEmpty(const NanoTime&) { return false; }
};

}  // namespace base

#endif  // PKG_API_TIME_H_
