// Which requests a scripted answer is for.
//
// A route names a method (empty: any) and a path, matched exactly, as a
// prefix, or as an RE2 pattern over the whole path. The query never takes
// part; a handler that cares reads it from the request.
//
//   Route::Exact("GET", "/device/v1/status")
//   Route::Prefix("GET", "/apis/workstations.example.test/v1/")
//   Route::Regex("POST", R"(/apis/[^/]+/v1/namespaces/[^/]+/agentsessions/[^/]+/input)")
//
// Thread-safety: a value type.
#ifndef TESTING_FAKE_DAEMON_ROUTE_H_
#define TESTING_FAKE_DAEMON_ROUTE_H_

#include <string>

namespace qmtest {

enum class PathMatch { kExact, kPrefix, kRegex };

struct Route {
  std::string method{};  // empty: every method
  std::string path{};    // the escaped path, as it appears in the request target
  PathMatch match = PathMatch::kExact;

  static Route Exact(std::string method, std::string path);
  static Route Prefix(std::string method, std::string prefix);
  // pattern is RE2 syntax and must match the whole path.
  static Route Regex(std::string method, std::string pattern);
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_ROUTE_H_
