// How long a call took, for tests that bound a wait ("returns at once",
// "gives up near its deadline"):
//
//   auto took = qmtest::Timed([&] { result = Run(ctx, cmd); });
//   EXPECT_LT(took, 2s);
#ifndef TESTING_TIMED_H_
#define TESTING_TIMED_H_

#include <chrono>
#include <utility>

namespace qmtest {

template <class F>
std::chrono::milliseconds Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  std::forward<F>(f)();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace qmtest

#endif  // TESTING_TIMED_H_
