// The terminal client the page loads into its terminal panes, carried inside
// the program: a script (the glue) and its module, the client's stylesheet
// (both built from desktop/ui/web by scripts/build). The core hands both to
// the page when it asks for them:
//
//   qm::webpane::ClientFiles c = qm::webpane::Client();
//   if (!c.found) return Refuse("this build carries no terminal client");
//   Answer(c.glue, Base64(c.module));
//
// Thread-safety: constant data.
#ifndef DESKTOP_UI_WEBPANE_WEBPANE_H_
#define DESKTOP_UI_WEBPANE_WEBPANE_H_

#include <span>
#include <string_view>

#include "desktop/ui/embedded_file.h"

namespace qm::webpane {

struct ClientFiles {
  std::string_view glue;    // client/web_pane.js
  std::string_view module;  // client/web_pane.css
  bool found = false;       // false, with both empty, when either is missing or empty
};

ClientFiles Client();

// Client over another set of files named "client/...".
ClientFiles clientFrom(std::span<const ui::EmbeddedFile> files);

namespace embedded {
std::span<const ui::EmbeddedFile> client();
}  // namespace embedded

}  // namespace qm::webpane

#endif  // DESKTOP_UI_WEBPANE_WEBPANE_H_
