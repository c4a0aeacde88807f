/*
 * Each factory stores its strings with the kind of match; a pattern is not compiled here, so a bad
 * one shows up in RouteTable::Add.
 */
#include "testing/fake_daemon/route.h"

#include <utility>

namespace qmtest {

Route Route::Exact(std::string method, std::string path) {
  return Route{std::move(method), std::move(path), PathMatch::kExact};
}

Route Route::Prefix(std::string method, std::string prefix) {
  return Route{std::move(method), std::move(prefix), PathMatch::kPrefix};
}

Route Route::Regex(std::string method, std::string pattern) {
  return Route{std::move(method), std::move(pattern), PathMatch::kRegex};
}

}  // namespace qmtest
