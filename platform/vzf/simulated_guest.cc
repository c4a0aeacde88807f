/*
 * Plays the guest's side of a simulated machine: services on numbered ports, and events such as
 * power-off or a crash that the guest brings about itself. A guest is usually built from a JSON
 * script, whose services are turned into handlers in the port table; the machine then attaches its
 * callbacks, and a handler or a test triggers them. The mutex guards only those callbacks. The
 * port table is read and written without it, so services should be registered before other threads
 * look up ports.
 */
#include "platform/vzf/simulated_guest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/files/files.h"
#include "base/json/parse.h"

namespace vzf {

// The handler owns the connection and returns it closed, since the descriptor is destroyed with
// the parameter. It sends back whatever each read delivers, up to 64 KiB, without waiting for a
// full buffer or a line end.
SimulatedGuest::Service SimulatedGuest::Echo() {
  return [](base::UniqueFd fd) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      ssize_t n = read(fd.get(), buf.data(), buf.size());
      // A signal can interrupt a read without anything being wrong with the connection, so it is
      // retried. Zero means the peer has finished sending, and that or another error ends the
      // loop.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!base::WriteAll(fd.get(), std::string_view(buf.data(), static_cast<size_t>(n)))) break;
    }
    // Tells the peer that no more data will come, so that a reader waiting for the end of the echo
    // finishes.
    shutdown(fd.get(), SHUT_WR);
  };
}

// Registering a port again replaces its earlier entry, including one made by silent().
void SimulatedGuest::serve(std::uint32_t port, Service service,
                           std::optional<std::chrono::milliseconds> answerAfter) {
  ports_[port] = Port{std::move(service), answerAfter};
}

// Stores an entry without a handler, so port() returns non-null here and a silent port can be told
// from one never registered, which gives nullptr.
void SimulatedGuest::silent(std::uint32_t port) { ports_[port] = Port{}; }

const SimulatedGuest::Port* SimulatedGuest::port(std::uint32_t port) const {
  auto it = ports_.find(port);
  return it == ports_.end() ? nullptr : &it->second;
}

void SimulatedGuest::attach(Machine machine) {
  std::lock_guard lock(mu_);
  machine_ = std::move(machine);
}

// Copies the callback under the lock and calls it after releasing it. A callback that came back
// into this guest, for instance through attach(), would otherwise deadlock on the mutex. Without a
// callback the call does nothing. reset(), crash() and throwOnQueue() follow the same pattern.
void SimulatedGuest::powerOff() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = machine_.powerOff;
  }
  if (fn) fn();
}

void SimulatedGuest::reset() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    fn = machine_.reset;
  }
  if (fn) fn();
}

void SimulatedGuest::crash(std::string text) {
  std::function<void(std::string)> fn;
  {
    std::lock_guard lock(mu_);
    fn = machine_.crash;
  }
  if (fn) fn(std::move(text));
}

void SimulatedGuest::throwOnQueue(std::string text) {
  std::function<void(std::string)> fn;
  {
    std::lock_guard lock(mu_);
    fn = machine_.throwOnQueue;
  }
  if (fn) fn(std::move(text));
}

namespace {

// Has three outcomes: an error for a bad value, an empty optional for a missing or null key, and
// the number. Callers must test the outer result before the inner one. Zero is a present value,
// while -1, 1.5 and "100" are errors.
base::Expected<std::optional<std::int64_t>> optionalMillis(const nlohmann::json& doc,
                                                          const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return base::Fail(std::string(key) + " must be a whole number of milliseconds");
  }
  return it->get<std::int64_t>();
}

base::Expected<std::optional<std::string>> optionalText(const nlohmann::json& doc,
                                                       const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return base::Fail(std::string(key) + " must be a string");
  return it->get<std::string>();
}

base::Expected<> addService(SimulatedGuest& guest, const std::shared_ptr<SimulatedGuest>& self,
                            const nlohmann::json& item) {
  if (!item.is_object()) return base::Fail("a service must be an object");
  auto port = item.find("port");
  // The range is checked on the 64-bit value before narrowing: 4294967296 would otherwise become
  // port 0. A negative number is not stored as unsigned, so it is refused too.
  if (port == item.end() || !port->is_number_unsigned() ||
      port->get<std::uint64_t>() > UINT32_MAX) {
    return base::Fail("a service needs a port");
  }
  auto number = static_cast<std::uint32_t>(port->get<std::uint64_t>());
  auto after = optionalMillis(item, "answerAfterMs");
  if (!after) return base::Fail(after.error());
  std::optional<std::chrono::milliseconds> answerAfter;
  // An explicit 0 sets a delay of zero, which stays distinct from no answerAfter at all.
  if (*after) answerAfter = std::chrono::milliseconds(**after);
  auto kind = optionalText(item, "kind");
  if (!kind) return base::Fail(kind.error());
  // A missing kind becomes the empty string, matches no branch and ends in the unknown-kind error.
  std::string k = kind->value_or("");
  // The guest's port table owns the handlers, so a handler holding a shared pointer to the guest
  // would form a cycle and keep it alive for ever. The handlers lock the weak pointer when they
  // run, and do nothing if the guest is gone.
  std::weak_ptr<SimulatedGuest> weak = self;
  if (k == "echo") {
    guest.serve(number, SimulatedGuest::Echo(), answerAfter);
  } else if (k == "silent") {
    guest.silent(number);
  } else if (k == "poweroff") {
    guest.serve(
        number,
        [weak](base::UniqueFd) {
          if (auto g = weak.lock()) g->powerOff();
        },
        answerAfter);
  } else if (k == "reset") {
    guest.serve(
        number,
        [weak](base::UniqueFd) {
          if (auto g = weak.lock()) g->reset();
        },
        answerAfter);
  } else if (k == "crash" || k == "throw") {
    auto text = optionalText(item, "text");
    if (!text) return base::Fail(text.error());
    // Both kinds share one handler. The flag and text are copied into it because it runs long
    // after the parsed script is gone.
    bool crash = k == "crash";
    guest.serve(
        number,
        [weak, crash,
         t = text->value_or(crash ? "the guest crashed" : "a task threw")](base::UniqueFd) {
          // The locked pointer keeps the guest alive until the call below returns.
          auto g = weak.lock();
          if (!g) return;
          if (crash) {
            g->crash(t);
          } else {
            g->throwOnQueue(t);
          }
        },
        answerAfter);
  } else {
    return base::Fail("unknown service kind \"" + k + "\"");
  }
  return {};
}

}  // namespace

base::Expected<std::shared_ptr<SimulatedGuest>> SimulatedGuest::FromScript(std::string_view json) {
  auto doc = base::ParseJSON(json);
  if (!doc) return base::Fail("guest script", doc.error());
  if (!doc->is_object()) return base::Fail("guest script: not an object");
  // Made as a shared pointer before parsing goes on, because the service handlers need a weak
  // reference to it. On an error it is simply dropped, so callers never receive a partly
  // configured guest.
  auto guest = std::make_shared<SimulatedGuest>();
  auto fail = [](const base::Error& err) { return base::Fail("guest script", err); };
  // Pairs each key with the member it fills. A missing or null key leaves that member's default in
  // place.
  for (auto [key, field] : {std::pair{"bootMs", &guest->bootTime},
                            std::pair{"shutdownMs", &guest->shutdownTime}}) {
    auto ms = optionalMillis(*doc, key);
    if (!ms) return fail(ms.error());
    if (*ms) *field = std::chrono::milliseconds(**ms);
  }
  auto runFor = optionalMillis(*doc, "runForMs");
  if (!runFor) return fail(runFor.error());
  if (*runFor) guest->runFor = std::chrono::milliseconds(**runFor);
  for (auto [key, field] : {std::pair{"startError", &guest->startError},
                            std::pair{"shutdownError", &guest->shutdownError}}) {
    auto text = optionalText(*doc, key);
    if (!text) return fail(text.error());
    *field = *text;
  }
  if (auto it = doc->find("ignoreStop"); it != doc->end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(base::Error("ignoreStop must be true or false"));
    guest->ignoresStopRequests = it->get<bool>();
  }
  if (auto it = doc->find("services"); it != doc->end() && !it->is_null()) {
    if (!it->is_array()) return fail(base::Error("services must be a list"));
    for (const nlohmann::json& item : *it) {
      // Services are added in list order, so when two name the same port the later one wins. The
      // first bad one fails the whole script.
      if (auto ok = addService(*guest, guest, item); !ok) return fail(ok.error());
    }
  }
  return guest;
}

base::Expected<std::shared_ptr<SimulatedGuest>> SimulatedGuest::FromEnvironment() {
  // getenv needs a null-terminated name, which the temporary string provides.
  const char* path = std::getenv(std::string(kGuestScriptEnv).c_str());
  // An unset or empty variable is not an error: it gives a guest with default settings and no
  // services. A path that cannot be read does fail.
  if (path == nullptr || *path == '\0') return std::make_shared<SimulatedGuest>();
  auto text = base::ReadFile(path);
  if (!text) return base::Fail("guest script", text.error());
  return FromScript(*text);
}

}  // namespace vzf
