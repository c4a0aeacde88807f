// JSON merge patches (RFC 7386) over generic JSON objects: applying one, and
// computing the one that turns an object into another.
//
// A write that changes a few spec fields sends only the difference, so that
// fields another writer changed in the meantime are left alone:
//
//   auto [patch, ok] = qm::mergepatch::Diff(before["spec"], after["spec"]);
//   if (!ok) return SendWholeObject(after);  // the change needs a null value
//   Send(patch);
//
// A null in a merge patch removes a key, so a change that sets a value to
// null cannot be written as a patch; Diff says so with ok false and callers
// fall back on another way of writing (or refuse).
//
// Thread-safety: the functions keep no state.
#ifndef INTERNAL_MERGEPATCH_MERGEPATCH_H_
#define INTERNAL_MERGEPATCH_MERGEPATCH_H_

#include <concepts>
#include <exception>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace qm::mergepatch {

// A new object: target with patch merged in. A null in patch removes the
// key, an object merges into the key's object (an empty one when the key
// holds something else), anything else replaces the key's value. A target
// that is not an object counts as an empty one; a patch that is not an
// object has no keys to merge. Neither input is changed.
nlohmann::json Apply(const nlohmann::json& target, const nlohmann::json& patch);

struct DiffResult {
  nlohmann::json patch;  // null when the inputs could not be read as objects
  bool ok = false;       // true when Apply(before, patch) gives after
};

// The merge patch from before to after. Both are first written as JSON text
// and read back, so only what survives as JSON is compared; a null counts as
// an empty object. ok is false when either is not an object or cannot be
// written (a string that is not UTF-8, a number that is not finite), and when
// the patch does not reproduce after, which happens when after holds a null
// where before holds something else.
DiffResult Diff(const nlohmann::json& before, const nlohmann::json& after);

// Diff of typed values that convert to JSON (through their to_json). A
// conversion that throws gives no patch and ok false.
template <class Before, class After>
requires std::constructible_from<nlohmann::json, const Before&> &&
    std::constructible_from<nlohmann::json, const After&>
        DiffResult Diff(const Before& before, const After& after) {
  nlohmann::json b;
  nlohmann::json a;
  try {
    b = before;
    a = after;
  } catch (const std::exception&) {
    return {};
  }
  return Diff(b, a);
}

}  // namespace qm::mergepatch

#endif  // INTERNAL_MERGEPATCH_MERGEPATCH_H_
