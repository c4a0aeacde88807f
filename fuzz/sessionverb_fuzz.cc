// Feeds arbitrary session JSON to the verb gates. What must hold for any
// input: no crash, and for every verb a permission that is true exactly when
// its sentence is empty, at any moment.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/agentsession/sessionverb/sessionverb.h"
#include "pkg/api/object.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Gates(const qm::api::Object& session, base::NanoTime now) {
  qm::sessionverb::Verdict v = qm::sessionverb::PowerGatesAt(session, now);
  Check(v.CanMarkDone == v.MarkDoneWhy.empty());
  Check(v.CanStop == v.StopWhy.empty());
  Check(v.CanResume == v.ResumeWhy.empty());
  Check(v.CanRestart == v.RestartWhy.empty());
  Check(v.RestartWhy == qm::sessionverb::RestartRefusal(session));
  (void)qm::sessionverb::ResumeWritesRestartNonceWith(session, now, "90m");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qm::api::Object session;
  if (!qm::api::DecodeObject(text, &session)) return 0;
  using std::chrono::nanoseconds;
  Gates(session, base::NanoTime(nanoseconds(1'772'366'400'000'000'000)));
  Gates(session, base::NanoTime(nanoseconds::max()));
  Gates(session, base::NanoTime(nanoseconds::min()));
  (void)qm::sessionverb::StuckReason(session);
  (void)qm::sessionverb::RestAlreadyFor(session);
  (void)qm::sessionverb::ResumeAlreadyFor(session);
  return 0;
}
