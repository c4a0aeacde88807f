// Feeds arbitrary bytes to ParseTerminalUpload as the tool's answer. Nothing
// may crash; an answer it accepts always names a path and a text to paste,
// and a failed run is never read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/internal/qm/terminal_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::Result r;
  r.Output.assign(reinterpret_cast<const char*>(data), size);
  auto reply = qm::ParseTerminalUpload(r);
  if (reply && (reply->Paths.empty() || reply->Paste.empty())) std::abort();

  r.ExitCode = 1;
  auto failed = qm::ParseTerminalUpload(r);
  if (!failed || !failed->Paths.empty() || !failed->Paste.empty()) std::abort();
  return 0;
}
