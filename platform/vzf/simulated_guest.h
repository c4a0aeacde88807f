// The guest side of the simulated Virtualization framework: how the guest of a
// VirtualMachine boots, stops and answers connections to its vsock ports.
//
// A guest service is an in-process peer: each accepted connection hands the
// service the guest's end of a stream socket pair, on a thread of its own, and
// the host gets the other end (VirtioSocketConnection).
//
//   auto guest = std::make_shared<vzf::SimulatedGuest>();
//   guest->bootTime = std::chrono::milliseconds(200);
//   guest->serve(22, vzf::SimulatedGuest::Echo());
//   guest->serve(1024, vzf::SimulatedGuest::Echo(), /*answerAfter=*/11s);
//   vzf::VirtualMachine vm(std::move(config), queue, guest);
//
// A program that cannot be handed a guest in code reads one from the file
// named by $QUARRYMINT_VZF_GUEST (FromEnvironment), a JSON object:
//
//   {"bootMs": 200, "startError": "...", "shutdownMs": 50, "shutdownError": "...",
//    "ignoreStop": false, "runForMs": 5000,
//    "services": [{"port": 22, "kind": "echo"},
//                 {"port": 1024, "kind": "echo", "answerAfterMs": 11000},
//                 {"port": 7, "kind": "silent"},
//                 {"port": 8, "kind": "poweroff"},
//                 {"port": 9, "kind": "crash", "text": "guest panic"},
//                 {"port": 10, "kind": "reset"},
//                 {"port": 11, "kind": "throw", "text": "no thread could start"}]}
//
// Without the variable the guest boots at once, answers no port and powers
// off as soon as it is asked to stop. Kinds: "echo" writes back what it reads
// and half-closes after the host's end of stream; "silent" never answers the
// connect; "poweroff", "crash" and "reset" end the machine when connected to
// (the guest shutting itself down, the machine failing with text, the guest
// resetting the system); "throw" makes a task on the machine's queue throw
// an exception with text, as code that runs there may. runForMs powers the
// guest off on its own that long after it booted.
//
// Thread-safety: set the fields and services before the machine starts; the
// guest's actions (powerOff, crash) may be called from any thread.
#ifndef PLATFORM_VZF_SIMULATED_GUEST_H_
#define PLATFORM_VZF_SIMULATED_GUEST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vzf {

inline constexpr std::string_view kGuestScriptEnv = "QUARRYMINT_VZF_GUEST";

class SimulatedGuest {
 public:
  // Runs on a thread of its own with the guest's end of one connection.
  using Service = std::function<void(base::UniqueFd guestEnd)>;

  struct Port {
    Service service;        // null: the connect is never answered
    std::optional<std::chrono::milliseconds> answerAfter;
  };

  // Writes back everything it reads; shuts its write side at end of stream.
  static Service Echo();

  // The guest described by the file $QUARRYMINT_VZF_GUEST names, or the
  // default guest when the variable is unset or empty.
  static base::Expected<std::shared_ptr<SimulatedGuest>> FromEnvironment();
  // The guest described by a script (see above).
  static base::Expected<std::shared_ptr<SimulatedGuest>> FromScript(std::string_view json);

  std::chrono::milliseconds bootTime{0};
  std::optional<std::string> startError;
  std::chrono::milliseconds shutdownTime{0};
  std::optional<std::string> shutdownError;
  bool ignoresStopRequests = false;
  std::optional<std::chrono::milliseconds> runFor;

  void serve(std::uint32_t port, Service service,
             std::optional<std::chrono::milliseconds> answerAfter = std::nullopt);
  // A port whose connect is never answered.
  void silent(std::uint32_t port);
  const Port* port(std::uint32_t port) const;

  // The guest's own actions while the machine runs: shutting itself down, or
  // the machine failing. Ignored while no machine runs this guest.
  void powerOff();
  void crash(std::string text);
  // A system reset. The framework this layer stands for never reports one;
  // it is here so that a machine can be scripted to end the way the helper's
  // own monitor ends on a guest reset.
  void reset();
  // A task on the machine's queue that throws an exception with text: how
  // a test meets the queue's failure handling from outside the program.
  void throwOnQueue(std::string text);

  // Wiring to the machine running this guest (virtual_machine.cc).
  struct Machine {
    std::function<void()> powerOff;
    std::function<void(std::string)> crash;
    std::function<void()> reset;
    std::function<void(std::string)> throwOnQueue;
  };
  void attach(Machine machine);

 private:
  std::map<std::uint32_t, Port> ports_;
  std::mutex mu_;
  Machine machine_;  // guarded by mu_
};

}  // namespace vzf

#endif  // PLATFORM_VZF_SIMULATED_GUEST_H_
