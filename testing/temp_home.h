// A temporary Quarrymint home: a fresh folder that QUARRYMINT_HOME points at
// while the TempHome lives, so code that finds its home through the
// environment writes nowhere else.
//
//   qmtest::TempHome home;
//   RunTheThingUnderTest();
//   EXPECT_TRUE(std::filesystem::exists(home.Join("desktop.log")));
//
// It changes the process environment; the rule of ScopedEnv
// (testing/scoped_env.h) applies: no other thread may use the environment
// while it is set up or torn down.
//
// Thread-safety: none, see above.
#ifndef TESTING_TEMP_HOME_H_
#define TESTING_TEMP_HOME_H_

#include <string>
#include <string_view>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qmtest {

inline constexpr char kHomeEnv[] = "QUARRYMINT_HOME";

class TempHome {
 public:
  TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Path() const { return dir_.Path(); }
  std::string Join(std::string_view name) const { return dir_.Join(name); }

 private:
  // Declared in this order so the variable is restored before the folder goes.
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace qmtest

#endif  // TESTING_TEMP_HOME_H_
