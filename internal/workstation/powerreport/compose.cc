/*
 * Builds the printed lines for one Target through a single if-else chain, so fields that belong to
 * a later branch are ignored once an earlier one applies.
 */
#include "internal/workstation/powerreport/compose.h"

#include <string>

#include "internal/workstation/powerreport/delete_lines.h"

namespace qm::powerreport {

Lines Compose(const Target& t) {
  const std::string name = t.Namespace + "/" + t.Name;
  const std::string failedAt = t.Kind + " " + t.Verb + " " + name + ": ";
  const std::string subject = t.Kind + " " + name;
  Lines out;
  if (t.Err.has_value()) {
    out.Stderr.push_back(failedAt + t.Err->Text());
    out.Failed = true;
  } else if (!t.Refusal.empty()) {
    out.Stderr.push_back(failedAt + t.Refusal);
    out.Failed = true;
  } else if (t.Moved) {
    out.Stdout = subject + " " + t.MovedLine;
    // DeviceAway counts only beside a change: the line says when the change takes effect, which
    // would make no sense for an unchanged object.
    if (t.DeviceAway) out.Stderr.push_back(DeviceAwayLine(subject, t.Device));
  } else if (!t.Stuck.empty()) {
    out.Stderr.push_back(subject + " unchanged: " + t.Already + ", " + t.Stuck);
  } else {
    out.Stdout = subject + " unchanged: " + t.Already;
  }
  return out;
}

}  // namespace qm::powerreport
