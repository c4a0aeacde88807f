// Log lines for refused connections, bounded: a peer that is refused in a
// loop must not fill the app log. A line is written as it is the first
// time; the same line within the interval after it is only counted, and the
// count rides on that line's next writing once the interval has passed:
//
//   RefusalLog refusals;
//   refusals.Write("api relay: refused a request ...");
//   // later: "api relay: refused a request ... (and 5234 more like it in the last 10s)"
//
// At most maxLines distinct lines are remembered; past that, lines not seen
// before are counted together and the count rides on the next line written.
//
// Thread-safety: Write may be called from any thread.
#ifndef DESKTOP_INTERNAL_RELAYWIRE_REFUSAL_LOG_H_
#define DESKTOP_INTERNAL_RELAYWIRE_REFUSAL_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qm::relaywire {

class RefusalLog {
 public:
  using NowFunc = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t maxLines = 64;

  // now defaults to the steady clock.
  explicit RefusalLog(std::chrono::seconds interval = std::chrono::seconds(10), NowFunc now = {});

  void Write(const std::string& line);

 private:
  struct Seen {
    std::chrono::steady_clock::time_point at{};
    std::uint64_t held = 0;
  };
  // Forgets lines whose interval has passed with nothing held.
  void pruneLocked(std::chrono::steady_clock::time_point now);

  const std::chrono::seconds interval_;
  const NowFunc now_;
  std::mutex mu_;
  std::map<std::string, Seen> seen_;
  std::uint64_t others_ = 0;
};

}  // namespace qm::relaywire

#endif  // DESKTOP_INTERNAL_RELAYWIRE_REFUSAL_LOG_H_
