// The canonical form of a subject: the one rule for telling a subject that
// names its kind ("user:alice", "group:ops") from a bare user name.
//
// Control planes report the signed-in user either as a subject with a kind
// or as a bare name, and owner annotations always carry the kind. Every
// comparison of a subject with an owner goes through StampedSubject first,
// so the two forms of one user compare equal:
//
//   qm::termtree::StampedSubject("alice");      // "user:alice"
//   qm::termtree::StampedSubject("group:ops");  // "group:ops"
//   qm::termtree::StampedSubject("Team:x");     // "user:Team:x": a kind is lower-case
//   qm::termtree::StampedSubject("");           // ""
//
// The rule lives in this header alone, inline, because packages far apart
// (the workstation action rules, the desktop's credential clean-up) apply it
// and none of them may keep a copy of its own.
//
// Thread-safety: pure functions.
#ifndef INTERNAL_TERMTREE_STAMP_H_
#define INTERNAL_TERMTREE_STAMP_H_

#include <string>
#include <string_view>

namespace qm::termtree {

// True when subject has a ":" and the part before the first ":" is one or
// more of the letters "a" to "z" and nothing else.
inline bool hasSubjectKind(std::string_view subject) {
  const std::size_t colon = subject.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : subject.substr(0, colon)) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// Empty stays empty; a subject with a kind is returned unchanged; anything
// else is taken as a bare user name and gets "user:" in front.
inline std::string StampedSubject(std::string_view subject) {
  if (subject.empty() || hasSubjectKind(subject)) return std::string(subject);
  std::string stamped = "user:";
  stamped += subject;
  return stamped;
}

}  // namespace qm::termtree

#endif  // INTERNAL_TERMTREE_STAMP_H_
