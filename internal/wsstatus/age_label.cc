#include "internal/wsstatus/age_label.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace qm::wsstatus {

std::string WorkstationAgeLabel(std::chrono::nanoseconds d) {
  const double s = std::round(std::max(0.0, std::chrono::duration<double>(d).count()));
  if (s < 60) return fmt::format("{:.0f}s", s);
  const double m = std::round(s / 60);
  if (m < 60) return fmt::format("{:.0f}m", m);
  const double h = std::round(m / 60);
  if (h < 24) return fmt::format("{:.0f}h", h);
  return fmt::format("{:.0f}d", std::round(h / 24));
}

}  // namespace qm::wsstatus
