/*
 * Looks the icon up in its embedded set, giving an empty view when absent.
 */
#include "desktop/ui/menubar.h"

#include "desktop/ui/embedded_sets.h"
#include "desktop/ui/fs.h"

namespace qm::ui {

std::string_view MenubarPNG() {
  auto png = findEmbedded(embedded::icon(), "icon/menubar.png");
  return png ? *png : std::string_view();
}

}  // namespace qm::ui
