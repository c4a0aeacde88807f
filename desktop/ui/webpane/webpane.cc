/*
 * Picks the client's two files out of an embedded set by exact name, all or nothing: an incomplete
 * pair yields a default ClientFiles.
 */
#include "desktop/ui/webpane/webpane.h"

#include "desktop/ui/fs.h"

namespace qm::webpane {

ClientFiles clientFrom(std::span<const ui::EmbeddedFile> files) {
  auto glue = ui::findEmbedded(files, "client/web_pane.js");
  auto module = ui::findEmbedded(files, "client/web_pane.css");
  if (!glue || !module || glue->empty() || module->empty()) return {};
  return {.glue = *glue, .module = *module, .found = true};
}

ClientFiles Client() { return clientFrom(embedded::client()); }

}  // namespace qm::webpane
