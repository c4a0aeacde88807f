// The status-item icon: a 44 x 44 black-on-transparent PNG that the shell
// draws at 18 x 18 points as a template image, so the system tints it.
//
//   config.IconPNG = std::string(qm::ui::MenubarPNG());
//
// Thread-safety: constant data.
#ifndef DESKTOP_UI_MENUBAR_H_
#define DESKTOP_UI_MENUBAR_H_

#include <string_view>

namespace qm::ui {

// The image's bytes, in static storage.
std::string_view MenubarPNG();

}  // namespace qm::ui

#endif  // DESKTOP_UI_MENUBAR_H_
