// The CPU time a process's threads of one name have used, for tests and
// benchmarks that check how busy a device's thread is:
//
//   long before = qmtest::ThreadCpuTicks("virtio-vsock");
#ifndef TESTING_THREAD_CPU_H_
#define TESTING_THREAD_CPU_H_

#include <string_view>

namespace qmtest {

// User and system time, in clock ticks (sysconf(_SC_CLK_TCK) a second), of
// this process's threads named threadName.
long ThreadCpuTicks(std::string_view threadName);

}  // namespace qmtest

#endif  // TESTING_THREAD_CPU_H_
