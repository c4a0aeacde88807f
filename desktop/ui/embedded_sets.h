// The file sets compiled into the program (see embed_files.cmake): the page
// skeleton with its own scripts and sheets, the built page bundle (or the
// plain fallback page when the bundle was not built), and the menu-bar icon.
//
//   std::span<const qm::ui::EmbeddedFile> files = qm::ui::embedded::dist();
//
// Thread-safety: constant data.
#ifndef DESKTOP_UI_EMBEDDED_SETS_H_
#define DESKTOP_UI_EMBEDDED_SETS_H_

#include <span>

#include "desktop/ui/embedded_file.h"

namespace qm::ui::embedded {

std::span<const EmbeddedFile> assets();  // "assets/index.html", ...
std::span<const EmbeddedFile> dist();    // "dist/app.js", "dist/app.css", ...
std::span<const EmbeddedFile> icon();    // "icon/menubar.png"

}  // namespace qm::ui::embedded

#endif  // DESKTOP_UI_EMBEDDED_SETS_H_
