// Feeds raw bytes to every reader of the companion tool's output, as its
// standard output after a successful run and as its standard error, and
// checks what must hold for any input: no crash, no exception, one-line
// readers that give one line, and unread-origin warnings that name an origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/internal/bridge/status_fold.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/auth_status.h"
#include "desktop/internal/qm/bindings/bindings.h"
#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/tool_version.h"
#include "desktop/internal/qm/tools.h"
#include "internal/termtree/subjects.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool OneLine(std::string_view s) { return s.find('\n') == std::string_view::npos; }

void ReadResult(const qm::Result& r) {
  Check(OneLine(r.Notice()));
  Check(OneLine(r.LastLine()));
  Check(OneLine(r.Reason()));
  (void)r.NoticeText();
  (void)r.NoticeSaysDeviceAway();
  (void)r.AnswerLost();
  // An origin's name is the tool's quoted text unquoted, so it may hold any
  // byte; what must hold is that a warning names one, or the listing would
  // pass for complete.
  for (const qm::UnreadOrigin& o : r.UnreadOrigins()) Check(!o.Name.empty());
  if (!r.OK()) {
    Check(r.Notice().empty() && r.LastLine().empty() && r.UnreadOrigins().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  qm::Result ok;
  ok.Output = text;
  ok.Stderr = text;
  ReadResult(ok);
  qm::Result failed = ok;
  failed.ExitCode = 1;
  ReadResult(failed);

  (void)qm::ParseAuthStatus(ok);
  if (auto doc = qm::decodeCLIAuthStatus(text)) (void)qm::cliOriginsOf(doc->Origins);
  const qm::termtree::Subjects subjects(qm::termtree::Subjects::Map{{"origin-a", "user:ada"}});
  (void)qm::ParseFleet(ok, "node-1", subjects);
  (void)qm::ParseWorkstations(ok, "");
  (void)qm::decodeListObjects(text);
  (void)qm::ParseCloudPlaces(text);
  (void)qm::bindings::ParseLocalBindings(ok);
  Check(OneLine(qm::versionOf(ok)));
  (void)qm::FoldToolReading(qm::firstLine(text));
  return 0;
}
