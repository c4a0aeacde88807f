/*
 * Falls back to the headless half when the GTK factory returns null.
 */
#include "desktop/internal/shell/platform.h"

namespace qm::shell {

std::unique_ptr<Platform> NewPlatform() {
  if (auto gtk = NewGtkPlatform()) return gtk;
  return NewHeadlessPlatform();
}

}  // namespace qm::shell
