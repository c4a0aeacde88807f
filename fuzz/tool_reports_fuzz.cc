// Feeds raw bytes to the readers of the tool's troubleshoot, diagnostics and
// plan output: the troubleshoot JSON as a successful run's output and the
// failure lines as its standard error, the diagnostics path and notes, and
// the plan hash. Checks what must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/internal/qm/diagnostics.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/self_removal.h"
#include "desktop/internal/qm/troubleshoot.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool OneLine(std::string_view s) { return s.find('\n') == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  qm::Result ok;
  ok.Output = text;
  const qm::TroubleshootReply report = qm::parseTroubleshoot(ok);
  Check(report.Error.empty() || report.Steps.empty());
  for (const qm::TroubleshootStep& s : report.Steps) Check(s.HasRun || !s.ExitCode);

  qm::Result failed;
  failed.Stderr = text;
  failed.ExitCode = 1;
  const qm::TroubleshootReply why = qm::parseTroubleshoot(failed);
  Check(!why.Error.empty() && why.Steps.empty() && OneLine(why.Error));

  const std::string path = qm::DiagnosticsPath(text);
  Check(OneLine(path));
  for (const std::string& note : qm::DiagnosticsNotes(text)) Check(!note.empty() && OneLine(note));
  Check(qm::diagnosticsZipPath("/dest.zip", ok) == (path.empty() ? "/dest.zip" : path));

  const base::Expected<std::string> hash = qm::PlanHash(text);
  Check(!hash || qm::ValidPlanHash(*hash));
  return 0;
}
