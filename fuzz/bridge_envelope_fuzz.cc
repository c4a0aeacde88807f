// Feeds raw bytes to the page-call envelope decoder, as the page (or
// anything that reached the web view) could send them, and checks what must
// hold for any input: no crash, no exception, a refusal that never quotes
// the payload, argument readers that never fail, and log names that cannot
// break a log line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qm::bridge;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  static const std::set<std::string, std::less<>> kSentences = {
      "the envelope is not one JSON value",  "the envelope is not a JSON object",
      "the envelope's id is not an integer", "the envelope's fn is not a string",
      "the envelope's args is not a list",
  };
  auto env = decodeEnvelope(payload);
  if (!env) {
    if (!kSentences.contains(env.error().Err.Text())) std::abort();
    if (env.error().Fn && loggedName(*env.error().Fn).find('\n') != std::string::npos) {
      std::abort();
    }
    return 0;
  }
  if (loggedName(env->Fn).find('\n') != std::string::npos) std::abort();
  for (std::size_t i = 0; i <= env->Args.size(); ++i) {
    (void)argStr(env->Args, i);
    (void)argBool(env->Args, i);
    (void)argInt(env->Args, i);
  }
  return 0;
}
