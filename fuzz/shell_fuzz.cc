// The shell's readers of page input: "qmChrome" bodies (and the drag band's
// decision over them) and the addresses the navigation policy judges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/internal/shell/chrome.h"
#include "desktop/internal/shell/page_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qm::shell::ChromeState chrome = qm::shell::ParseChrome(text);
  (void)qm::shell::GripTakesMouse(chrome, {800, 100, 10, true});
  (void)qm::shell::DecideNavigation(text, true);
  (void)qm::shell::DecideNewWindow(text);
  (void)qm::shell::ServePage("GET", text);
  return 0;
}
