// What the application run is told on its command line, and the facts of
// this build it reports:
//
//   FlagSet flags(argv[0]);
//   AppFlags f = defineAppFlags(flags);
//   if (flags.Parse(args)) OpenWindow(*f.width, *f.height);
//
// Thread-safety: as FlagSet; Version may be called from any thread.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_APP_FLAGS_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_APP_FLAGS_H_

#include <string>
#include <string_view>

#include "desktop/cmd/quarrymint-desktop/flags.h"

namespace qm::quarrymint_desktop {

// The platform word the core and the page are told: the log's start line,
// the page's window.__qmPlatform and the core's GOOS.
inline constexpr std::string_view kPlatformWord = "linux";

// The build stamp (set by the build; a development build says so).
std::string Version();

// The application's flags, defined on flags.
struct AppFlags {
  bool* open;
  bool* background;
  int* width;
  int* height;
  std::string* eval;
  bool* print_window_id;
  bool* relaunched;
};
AppFlags defineAppFlags(FlagSet& flags);

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_APP_FLAGS_H_
