/*
 * Turns a list of sign-ins into a map from origin to reported subject and answers ownership
 * questions from it. SubjectsOf filters the logins, the constructor drops this computer's entries,
 * and Owns stamps the subject only when comparing, so the map keeps the reported form.
 */
#include "internal/termtree/subjects.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/termtree/stamp.h"

namespace qm::termtree {
namespace {

bool isThisComputer(std::string_view origin) { return origin.empty() || origin == kSelfOrigin; }

}  // namespace

Subjects::Subjects(Map by_origin) : by_origin_(std::move(by_origin)) {
  // SubjectFor answers for these two origins without the map, but ByOrigin and the defaulted
  // equality would still expose such entries.
  by_origin_.erase(std::string());
  by_origin_.erase(std::string(kSelfOrigin));
}

std::string Subjects::SubjectFor(std::string_view origin) const {
  if (isThisComputer(origin)) return std::string(kLocalSubject);
  const auto it = by_origin_.find(origin);
  return it == by_origin_.end() ? std::string() : it->second;
}

bool Subjects::Owns(std::string_view origin, std::string_view owner) const {
  const std::string subject = SubjectFor(origin);
  if (owner.empty() || subject.empty()) return false;
  // Rows created on this computer before any sign-in carry the local
  // subject, and they stay the user's wherever they are listed from.
  if (owner == kLocalSubject) return true;
  // Only the subject is stamped, not the owner: "alice" at the origin matches the owner
  // "user:alice" but not "alice".
  return owner == StampedSubject(subject);
}

bool Subjects::OwnsRow(std::string_view origin, std::string_view ns, std::string_view owner) const {
  if (Owns(origin, owner)) return true;
  if (!owner.empty()) return false;
  // Reached only with an empty owner, so a row owned by someone else cannot pass as local.
  return origin == kSelfOrigin || (origin.empty() && ns == "local");
}

Subjects SubjectsOf(std::span<const OriginLogin> origins) {
  Subjects::Map by_origin;
  for (const OriginLogin& origin : origins) {
    if (!origin.LoggedIn) continue;
    const std::string& subject = origin.Subject.empty() ? origin.User : origin.Subject;
    if (subject.empty()) continue;
    // Logged-out entries were skipped above, so a later one does not remove an earlier sign-in of
    // the same name.
    by_origin.insert_or_assign(origin.Name, subject);
  }
  return Subjects(std::move(by_origin));
}

}  // namespace qm::termtree
