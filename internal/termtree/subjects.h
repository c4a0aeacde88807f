// Who the user is on each control plane, and whether an owner is the user.
//
// The account status lists one sign-in per control plane (origin). The fleet
// model turns it into a Subjects value once per read and hands that value to
// everything that must tell the user's own rows from others':
//
//   qm::termtree::Subjects subjects = qm::termtree::SubjectsOf(logins);
//   subjects.SubjectFor("");                        // "user:local": this computer
//   subjects.Owns("acme", "user:alice");            // alice signed in at acme?
//   subjects.OwnsRow(origin, ns, owner_annotation)  // also counts unowned local rows
//
// This computer has no sign-in: the empty origin and "self" always have the
// subject "user:local", which is never stored. A default-constructed value
// is valid and knows no control plane.
//
// Thread-safety: a value type; a const value may be read from any thread.
#ifndef INTERNAL_TERMTREE_SUBJECTS_H_
#define INTERNAL_TERMTREE_SUBJECTS_H_

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace qm::termtree {

// This computer's subject.
inline constexpr std::string_view kLocalSubject = "user:local";
// The origin name that, like the empty name, means this computer.
inline constexpr std::string_view kSelfOrigin = "self";

// One control plane's sign-in, as the account status reports it.
struct OriginLogin {
  std::string Name{};
  std::string User{};
  // The subject the control plane reports; may be a bare user name.
  std::string Subject{};
  bool LoggedIn = false;

  bool operator==(const OriginLogin&) const = default;
};

class Subjects {
 public:
  // Origin name to the subject signed in there, as reported (not stamped).
  using Map = std::map<std::string, std::string, std::less<>>;

  Subjects() = default;
  // Entries for the empty origin and "self" are dropped: this computer's
  // subject is fixed.
  explicit Subjects(Map by_origin);

  // "user:local" for the empty origin and "self"; otherwise the subject
  // stored for origin, empty when there is none.
  std::string SubjectFor(std::string_view origin) const;

  // Whether owner is the user at origin: never for an empty owner or an
  // origin without a subject; always for the owner "user:local"; otherwise
  // when owner equals the stamped subject of origin, byte for byte.
  bool Owns(std::string_view origin, std::string_view owner) const;

  // Owns, and also a row without owner that lives on this computer: origin
  // "self", or the empty origin with the namespace "local".
  bool OwnsRow(std::string_view origin, std::string_view ns, std::string_view owner) const;

  const Map& ByOrigin() const { return by_origin_; }

  bool operator==(const Subjects&) const = default;

 private:
  Map by_origin_;
};

// The subjects of the logged-in origins, in list order: an origin's Subject,
// or its User when Subject is empty; origins with neither are skipped, and a
// later origin of the same name wins.
Subjects SubjectsOf(std::span<const OriginLogin> origins);

}  // namespace qm::termtree

#endif  // INTERNAL_TERMTREE_SUBJECTS_H_
