// A session bus of one test's own: a dbus-daemon with no service files (so
// nothing is ever activated behind the test's back), listening in a
// temporary folder, stopped when the PrivateBus goes away.
//
//   auto bus = qmtest::PrivateBus::Start(ctx);
//   ASSERT_TRUE(bus) << bus.error().Text();
//   env.push_back("DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address());
//
// Test support: the daemon must be installed; DaemonPath() says whether it
// is, so a test can skip with a reason instead.
//
// Thread-safety: Address may be called from any thread; Stop and the
// destructor from the owning one.
#ifndef TESTING_NOTIFY_SERVER_PRIVATE_BUS_H_
#define TESTING_NOTIFY_SERVER_PRIVATE_BUS_H_

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/process/process.h"
#include "testing/temp_dir.h"

namespace qmtest {

class PrivateBus {
 public:
  // The dbus-daemon program, or nothing when it is not installed.
  static std::optional<std::string> DaemonPath();

  // Starts the daemon and waits (bounded by ctx) until it prints its address.
  static base::Expected<std::unique_ptr<PrivateBus>> Start(const base::Context& ctx);

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  // The address clients connect to ("unix:path=...,guid=...").
  const std::string& Address() const { return address_; }

  // Ends the daemon now; every client sees its connection close.
  void Stop();

 private:
  PrivateBus() = default;

  TempDir dir_{"qm-bus-"};
  std::optional<base::Process> process_;
  std::string address_;
};

}  // namespace qmtest

#endif  // TESTING_NOTIFY_SERVER_PRIVATE_BUS_H_
