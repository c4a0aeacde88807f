// The Errors page calls: the page reads and edits the log through five
// names, which the App's dispatch hands over whole:
//
//   if (errorlog::isFunction(fn)) {
//     termtree::Subjects subjects = CopySubjectsUnderLock();
//     errorlog::CallAnswer a = log.Call(fn, args, subjects);
//     if (a.Changed) push();
//     return a.Answer;  // the value, or the error the page's promise rejects with
//   }
//
// Arguments are the call's raw JSON texts, read by position. The page sees
// this computer's scope and the scope of each control plane it is signed in
// to with its current subject; entries of other accounts stay in the file,
// untouched and unseen, until they expire.
//
// Thread-safety: Call takes only the store's locks; call it without the App
// lock.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_CALL_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_CALL_H_

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/bridge/errorlog/log.h"
#include "internal/termtree/subjects.h"

namespace qm::errorlog {

// The page-call names served here, in this order.
inline constexpr std::array<std::string_view, 5> Functions{
    "postError", "readErrors", "dismissError", "clearErrors", "markErrorsSeen"};

constexpr bool isFunction(std::string_view fn) {
  for (std::string_view name : Functions) {
    if (name == fn) return true;
  }
  return false;
}

// The refusal of a post under a reserved source or none.
inline const base::Error errNotASource{
    "an Errors page post names no source the page may post under"};

struct CallAnswer {
  // The call's answer, or the error that rejects it.
  base::Expected<nlohmann::json> Answer;
  // The log's revision moved during the call: the State must be pushed so
  // the page learns the new revision.
  bool Changed = false;
};

// The second argument of "postError".
struct pagePost {
  std::string Source{};
  std::string Title{};
  std::string Detail{};
  // A control-plane name, "self" or "".
  std::string Origin{};
  // The subject the page believes is signed in to Origin.
  std::string Subject{};

  static const base::FieldSet<pagePost>& JSONFields();
};

// One scope the page sees.
struct shown {
  std::string Name{};
  // "" for this computer's scope.
  std::string ControlPlane{};

  bool operator==(const shown&) const = default;
};

// This computer's scope first, then one per control plane with a subject,
// in byte order of the names.
std::vector<shown> shownScopes(const termtree::Subjects& subjects);

// The scope a page post goes to, or nullopt when it names a control plane
// whose signed-in subject is not the post's.
std::optional<std::string> pageScope(const pagePost& post, const termtree::Subjects& subjects);

}  // namespace qm::errorlog

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_CALL_H_
