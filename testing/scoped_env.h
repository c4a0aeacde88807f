// Sets (or unsets) an environment variable for a scope and puts the previous
// state back at its end.
//
//   qmtest::ScopedEnv no_color("QUARRYMINT_NO_COLOR", "0");
//   qmtest::ScopedEnv no_path("PATH", std::nullopt);  // unset
//
// The environment belongs to the whole process and setenv is not safe against
// concurrent getenv: a test using ScopedEnv (or TempHome) must not run while
// other threads of the test binary read or change the environment. GoogleTest
// runs the tests of one binary one after another, which is enough as long as
// the test itself has joined every thread that reads the environment before
// the ScopedEnv goes away.
//
// Thread-safety: none, see above.
#ifndef TESTING_SCOPED_ENV_H_
#define TESTING_SCOPED_ENV_H_

#include <optional>
#include <string>

namespace qmtest {

class ScopedEnv {
 public:
  // Sets name to value, or removes it when value is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace qmtest

#endif  // TESTING_SCOPED_ENV_H_
