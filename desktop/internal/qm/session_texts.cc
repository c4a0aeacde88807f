/*
 * Builds the short texts for token counts, traffic and cost. Two abbreviating functions scale a
 * number and choose its unit, and the longer texts are put together from their results. Where a
 * record is optional, its absence gives a fixed "not reported" text or, for the bare token total,
 * an empty string, so it is never mistaken for zero.
 */
#include "desktop/internal/qm/session_texts.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace qm {

std::string SessionAbbrevCount(std::int64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n >= 1000000) {
    // The integer division cuts to whole thousands before the rounding: 1250999 becomes 1250, then
    // 1.25, and prints "1.2M" rather than "1.3M".
    return fmt::format("{:.1f}M", static_cast<double>(n / 1000) / 1000.0);
  }
  return fmt::format("{:.1f}k", static_cast<double>(n) / 1000.0);
}

std::string SessionAbbrevBytes(std::int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr std::array<std::string_view, 6> units{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(n);
  std::size_t unit = 0;
  // The division comes before the test, so the first unit tried is KiB: 1536 stops at once with
  // 1.5. The check on the last unit keeps the index inside the array.
  for (;; ++unit) {
    v /= 1024.0;
    if (v < 1024.0 || unit + 1 == units.size()) break;
  }
  return fmt::format("{:.1f} {}", v, units[unit]);
}

std::string SessionUsageTokensText(const SessionUsage& u) {
  std::string out = "tokens: " + SessionAbbrevCount(u.Total());
  const std::array<std::pair<std::string_view, std::int64_t>, 5> parts{{
      {"in", u.Input},
      {"out", u.Output},
      {"cache-r", u.CacheRead},
      {"cache-w", u.CacheWrite},
      {"think", u.Reasoning},
  }};
  for (const auto& [label, count] : parts) {
    // Zero and negative parts are left out of the list, but the total above is not adjusted for
    // them.
    if (count <= 0) continue;
    out += ' ';
    out += label;
    out += ' ';
    out += SessionAbbrevCount(count);
  }
  return out;
}

std::string SessionSpendTotalText(const std::optional<SessionUsage>& u) {
  if (!u) return {};
  return SessionAbbrevCount(u->Total()) + " tokens";
}

std::string SessionSpendTokensText(const std::optional<SessionUsage>& u) {
  if (!u) return "tokens: not reported";
  return SessionUsageTokensText(*u);
}

std::string SessionSpendUSD(double usd) { return fmt::format("${:.2f}", usd); }

std::string SessionSpendCostText(const std::optional<SessionCost>& c) {
  if (!c) return "cost: not reported";
  return "cost: " + SessionSpendUSD(c->USD) + " (estimated)";
}

std::string SessionNetworkText(const std::optional<SessionNetwork>& n) {
  if (!n) return "network: not reported";
  std::string out = "network: recv " + SessionAbbrevBytes(n->BytesIn) + " sent " +
                    SessionAbbrevBytes(n->BytesOut);
  if (!n->Reading) out += " (latest run: no reading)";
  return out;
}

}  // namespace qm
