// A process out of file descriptors, for tests of what keeps working then:
//
//   if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
//   qmtest::DescriptorShortage out;  // no new descriptor until it ends
//   qmtest::DescriptorShortage full(256, qmtest::DescriptorShortage::kFill);
//   full.FreeOne();                  // exactly one open may succeed
#ifndef TESTING_DESCRIPTOR_SHORTAGE_H_
#define TESTING_DESCRIPTOR_SHORTAGE_H_

#include <sys/resource.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "testing/raw_http.h"

namespace qmtest {

// The sanitizer runtimes open descriptors for their own checks (the type
// checks probe memory through a pipe), so under them a shortage makes them
// report faults that are not there.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kDescriptorShortageTestable = false;
#else
inline constexpr bool kDescriptorShortageTestable = true;
#endif
inline constexpr char kNoShortageUnderSanitizers[] =
    "the sanitizers' own checks need descriptors while the process has none";

// Lowers the soft descriptor limit while it lives; with kFill it also holds
// every descriptor still free under the new limit.
class DescriptorShortage {
 public:
  enum Fill { kLimitOnly, kFill };

  explicit DescriptorShortage(rlim_t limit = 0, Fill fill = kLimitOnly);
  ~DescriptorShortage();
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Gives back one held descriptor, for the caller's next open.
  void FreeOne();
  // Gives back every held descriptor and the old limit.
  void Release();

 private:
  rlimit saved_{};
  bool released_ = false;
  std::vector<base::UniqueFd> held_;
};

// Sends request to a relay at 127.0.0.1:port while this process has only the
// descriptors the relay's accept needs (the socket and its two wake-up
// descriptors), so that the relay's own dial finds none; gives its answer.
base::Expected<RawAnswer> ExchangeLeavingNoDescriptorForADial(std::uint16_t port,
                                                              std::string_view request);

}  // namespace qmtest

#endif  // TESTING_DESCRIPTOR_SHORTAGE_H_
