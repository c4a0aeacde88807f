// One file carried inside the program: its name and its bytes. Generated
// sources (embed_files.cmake) define the tables of these that each file set
// is made of; the bytes live in static storage for the life of the process.
//
//   for (const qm::ui::EmbeddedFile& f : qm::ui::embedded::assets()) {
//     if (f.name == "assets/index.html") Use(f.data);
//   }
//
// Thread-safety: plain constant data.
#ifndef DESKTOP_UI_EMBEDDED_FILE_H_
#define DESKTOP_UI_EMBEDDED_FILE_H_

#include <span>
#include <string_view>

namespace qm::ui {

struct EmbeddedFile {
  std::string_view name;  // slash-separated, the set's prefix first ("dist/app.js")
  std::string_view data;
};

}  // namespace qm::ui

#endif  // DESKTOP_UI_EMBEDDED_FILE_H_
