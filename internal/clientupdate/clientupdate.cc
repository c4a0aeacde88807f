/*
 * Reads the saved update record and judges versions against it. Load turns the file into a Record,
 * whose Answers method should be asked first, since Outdated does not check which control plane
 * the record is about. Version verdicts rest on parseReleaseCore, through CompareReleaseCore and
 * CompareBuilds. Text that cannot be read as a version never counts as older or newer.
 */
#include "internal/clientupdate/clientupdate.h"

#include <charconv>

#include <fmt/format.h>

#include "base/files/files.h"
#include "base/json/record.h"

namespace qm::clientupdate {

namespace {
// The tool writes a few hundred bytes; anything far larger is not its record.
constexpr std::size_t kMaxRecordBytes = 1 << 20;
}  // namespace

// These keys are the file's format, so renaming one stops its value from being read. The table is
// built once, on first use.
const base::FieldSet<Record>& Record::JSONFields() {
  static const base::FieldSet<Record> fields{
      {"controlPlaneURL", &Record::controlPlaneURL}, {"signedOut", &Record::signedOut},
      {"downloadURL", &Record::downloadURL},         {"latest", &Record::latest},
      {"refusedVersion", &Record::refusedVersion},   {"serverVersion", &Record::serverVersion},
      {"checkedAt", &Record::checkedAt},
  };
  return fields;
}

base::Expected<Record> Load(const std::string& path) {
  base::Expected<std::string> text = base::ReadFile(path, kMaxRecordBytes);
  if (!text) return base::Fail(text.error());
  return base::DecodeJSON<Record>(*text);
}

// The match is by exact text, so a trailing slash makes a different control plane. A signed-out
// record answers no address, even the one it holds.
bool Record::Answers(std::string_view url) const {
  if (url.empty()) return signedOut;
  return !signedOut && controlPlaneURL == url;
}

bool Record::Outdated(std::string_view running) const {
  if (running.empty() || running == "dev") return false;
  // A refusal is matched by exact text before latest is looked at, so it counts even when latest
  // is empty or unreadable.
  if (!refusedVersion.empty() && refusedVersion == running) return true;
  if (latest.empty()) return false;
  const Comparison c = CompareReleaseCore(running, latest);
  return c.readable && c.order < 0;
}

std::string Record::SkewLine(std::string_view running, std::string_view name) const {
  return DescribeSkew(running, serverVersion, name);
}

std::optional<std::array<std::uint64_t, 3>> parseReleaseCore(std::string_view v) {
  // The suffix goes first because it may hold dots: 1.4.0-rc.1 would otherwise split into four
  // parts.
  if (std::size_t cut = v.find_first_of("-+"); cut != std::string_view::npos) v = v.substr(0, cut);
  if (v.starts_with('v')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::array<std::uint64_t, 3> core{0, 0, 0};
  for (std::size_t i = 0;; ++i) {
    if (i == core.size()) return std::nullopt;  // a fourth part
    const std::size_t dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    // Refuses 1..3 and also 1.2., where the last dot leaves nothing behind it.
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), core[i]);
    // A number too large for 64 bits ends here as unreadable instead of wrapping.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    // Parts not given keep their zero, so v1.2 yields 1, 2, 0.
    if (dot == std::string_view::npos) return core;
    v.remove_prefix(dot + 1);
  }
}

Comparison CompareReleaseCore(std::string_view a, std::string_view b) {
  const auto ca = parseReleaseCore(a);
  const auto cb = parseReleaseCore(b);
  // The order is 0 here too, so callers must look at readable before taking 0 as equal.
  if (!ca || !cb) return {};
  for (std::size_t i = 0; i < 3; ++i) {
    // The first differing part decides, as a number: 1.10.0 is above 1.9.9 because 10 > 9.
    if ((*ca)[i] != (*cb)[i]) return {(*ca)[i] < (*cb)[i] ? -1 : 1, true};
  }
  return {0, true};
}

BuildOrder CompareBuilds(std::string_view a, std::string_view b) {
  // Equal text wins before any parsing, so dev equals dev; two empty versions stay unknown.
  if (!a.empty() && a == b) return OrderEqual;
  const Comparison c = CompareReleaseCore(a, b);
  if (!c.readable) return OrderUnknown;
  if (c.order < 0) return OrderOlder;
  if (c.order == 0) return OrderSameRelease;
  return OrderNewer;
}

std::string DescribeSkew(std::string_view own, std::string_view other, std::string_view name) {
  if (own.empty() || other.empty()) return "";
  const BuildOrder order = CompareBuilds(own, other);
  if (order == OrderEqual) return "";
  const std::string subject = name.empty() ? "The origin" : fmt::format("Origin {}", name);
  std::string_view ending = ".";
  // The order is told from own's side, so OrderOlder means that the other one is newer. An unknown
  // order keeps the plain full stop.
  switch (order) {
    case OrderSameRelease: ending = ". They are different builds of one release."; break;
    case OrderOlder: ending = ", which is newer than this qm."; break;
    case OrderNewer: ending = ", which is older than this qm."; break;
    default: break;
  }
  return fmt::format("This qm is {}. {} runs {}{}", own, subject, other, ending);
}

}  // namespace qm::clientupdate
