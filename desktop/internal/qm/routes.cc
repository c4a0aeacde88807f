/*
 * Turns the node settings of the home folder into the two route switches and their "set by the
 * file" marks.
 */
#include "desktop/internal/qm/routes.h"

#include "desktop/internal/qm/home.h"
#include "internal/nodesettings/settings.h"

namespace qm {

Routes LoadRoutes(const std::function<void(std::string)>& warn) {
  const std::string home = Home();
  base::Expected<nodesettings::Settings> loaded = nodesettings::Load(home);
  // Stays default-constructed when loading fails, so the switches then take the settings' own
  // defaults, not the false of Routes.
  nodesettings::Settings settings;
  if (loaded) {
    settings = std::move(*loaded);
  } else if (warn) {
    warn("node settings unreadable (" + nodesettings::Path(home) +
         "), using the defaults: " + loaded.error().Text());
  }
  return Routes{
      .Terminals = settings.Bool("desktop.terminals"),
      .TerminalsSet = settings.FromFile("desktop.terminals"),
      .Files = settings.Bool("desktop.files"),
      .FilesSet = settings.FromFile("desktop.files"),
  };
}

}  // namespace qm
