// Breaks this process's own loopback listener from outside its owner, as a
// listener fails when the system takes it away: every later accept on it
// fails with an error other than a shortage.
//
//   ASSERT_TRUE(qmtest::BreakListener(port));
//
// Thread-safety: a free function without shared state.
#ifndef TESTING_LISTENER_FAULT_H_
#define TESTING_LISTENER_FAULT_H_

#include <cstdint>

#include "base/error.h"

namespace qmtest {

// Shuts down the listening TCP socket of this process bound to 127.0.0.1:port.
base::Expected<> BreakListener(std::uint16_t port);

}  // namespace qmtest

#endif  // TESTING_LISTENER_FAULT_H_
