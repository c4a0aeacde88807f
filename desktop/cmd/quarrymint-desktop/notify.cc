// The notify verb: an uninstaller or a reset tells the person how it ended
// with a plain notice naming its log.
#include <fmt/format.h>

#include "base/gotext/quote.h"
#include "desktop/cmd/quarrymint-desktop/flags.h"
#include "desktop/cmd/quarrymint-desktop/verbs.h"

namespace qm::quarrymint_desktop {

// Checks run in a fixed order: flag syntax, leftover arguments, log, then result. With several
// mistakes, only the first is reported.
base::Expected<ResetNotice> resetNotice(const std::vector<std::string>& args) {
  FlagSet flags("notify");
  std::string* result = flags.String("result", "", "");
  std::string* log = flags.String("log", "", "");
  if (auto ok = flags.Parse(args); !ok) return std::unexpected(ok.error());
  // Parsing stops at the first plain word, so in "deleted --log /a" the word "deleted" is named
  // here and --log is never read.
  if (!flags.Args().empty()) {
    return base::Fail(fmt::format("unexpected argument {}", base::Quote(flags.Args()[0])));
  }
  // A missing --log and an empty one look the same here, as the default is empty text.
  if (log->empty() || (*log)[0] != '/') {
    return base::Fail(fmt::format("--log must be an absolute path, not {}", base::Quote(*log)));
  }
  if (*result == "deleted") return ResetNotice{"Quarrymint data deleted", "The log is at " + *log};
  if (*result == "stopped") {
    return ResetNotice{"Reset stopped", "The reason is in the log at " + *log};
  }
  if (*result == "uninstall-stopped") {
    return ResetNotice{"Uninstall stopped", "What it did is in the log at " + *log};
  }
  // An omitted --result also ends here, quoted as empty text.
  return base::Fail(fmt::format("--result must be deleted, stopped or uninstall-stopped, not {}",
                                base::Quote(*result)));
}

base::Expected<> verbNotify(const VerbHost& host, std::string_view,
                            const std::vector<std::string>& args) {
  auto notice = resetNotice(args);
  // Bad arguments go through usageError, unlike the failures below, which concern the host.
  if (!notice) return std::unexpected(usageError(base::Error("notify", notice.error())));
  // Tested after the arguments, so a wrong command line is reported even where no notice can be
  // shown.
  if (!host.Notify) return base::Fail("notify: this program cannot show a notice");
  if (auto ok = host.Notify(notice->title, notice->body); !ok) {
    return base::Fail("notify", ok.error());
  }
  return {};
}

}  // namespace qm::quarrymint_desktop
