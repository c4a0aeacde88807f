// Which words of the session list's search the daemon can filter on, and
// which word is the free-text needle.
//
//   qm::serverfilter::ServerFilter("phase:Running fix login", false);
//   // {{"status.phase", "Running"}}
//   qm::serverfilter::Needle("phase:Running fix login");  // "login"
//   qm::serverfilter::HasFieldTerm("owner:me crash");     // true
//
// A word of the form COLUMN:value names a column of the session list
// (Columns, or "name"); only some columns have a field the daemon filters
// on, and the first word that has one decides the whole filter.
//
// Thread-safety: pure functions.
#ifndef INTERNAL_TUI_SESSIONCHAT_SESSIONLIST_SERVERFILTER_SERVERFILTER_H_
#define INTERNAL_TUI_SESSIONCHAT_SESSIONLIST_SERVERFILTER_SERVERFILTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace qm::serverfilter {

// A field path of the session object, and the text it must contain.
struct Term {
  std::string Field{};
  std::string Contains{};
  bool operator==(const Term&) const = default;
};

// The session list's column titles, in order.
const std::vector<std::string>& Columns();

// The daemon's terms for the first word that has any; empty when none
// does. Only a scoped search (one namespace) filters on the name.
std::vector<Term> ServerFilter(std::string_view query, bool scoped);

// The longest word (in bytes) that is not a field term of a known column;
// the earlier of equal ones; empty when there is none.
std::string Needle(std::string_view search);

// Whether some word is a field term of a known column, even with an empty
// value.
bool HasFieldTerm(std::string_view search);

// "1 bg process", or "<n> bg processes".
std::string BGProcesses(int n);

}  // namespace qm::serverfilter

#endif  // INTERNAL_TUI_SESSIONCHAT_SESSIONLIST_SERVERFILTER_SERVERFILTER_H_
