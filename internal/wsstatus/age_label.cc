#include "internal/wsstatus/age_label.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace qm::wsstatus {

namespace {

// v is whole and far below 2^53: as an integer it prints as "{:.0f}" would.
// The fleet pass writes these labels for every row each second.
std::string whole(double v, char unit) {
  std::string out = std::to_string(static_cast<long long>(v));
  out += unit;
  return out;
}

}  // namespace

std::string WorkstationAgeLabel(std::chrono::nanoseconds d) {
  const double s = std::round(std::max(0.0, std::chrono::duration<double>(d).count()));
  if (s < 60) return whole(s, 's');
  const double m = std::round(s / 60);
  if (m < 60) return whole(m, 'm');
  const double h = std::round(m / 60);
  if (h < 24) return whole(h, 'h');
  return whole(std::round(h / 24), 'd');
}

}  // namespace qm::wsstatus
