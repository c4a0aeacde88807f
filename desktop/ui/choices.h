// Writes the person's saved view choices into the assembled page, as inline
// scripts directly behind the first "<head>", where the theme script and the
// page bundle read them at start:
//
//   page = qm::ui::WithThemeChoice(page, qm::LoadThemeChoice());
//   page = qm::ui::WithPaletteChoice(page, qm::LoadPaletteChoice());
//   page = qm::ui::WithRailChoice(page, qm::LoadRailChoice());
//   page = qm::ui::WithTourSeen(page, qm::LoadTourSeen());
//
// Each injection lands in front of the earlier ones, so with the order above
// the head begins with the tour mark, then rail, palette and theme, all ahead
// of the inlined theme script. Only accepted words are written: the values
// come from files in the home folder, and anything else is left out rather
// than trusted into a script.
//
// Thread-safety: pure functions.
#ifndef DESKTOP_UI_CHOICES_H_
#define DESKTOP_UI_CHOICES_H_

#include <string>
#include <string_view>

namespace qm::ui {

// window.__qmThemeChoice for "light" and "dark"; any other choice
// ("system" included) leaves the page as it is.
std::string WithThemeChoice(std::string page, std::string_view choice);

// window.__qmPaletteChoice for a palette id (a lower-case letter, then up to
// 31 lower-case letters, digits or hyphens) other than the default "blue".
std::string WithPaletteChoice(std::string page, std::string_view choice);

// window.__qmRailChoice for "collapsed" and "expanded".
std::string WithRailChoice(std::string page, std::string_view choice);

// window.__qmTourSeen=true when seen.
std::string WithTourSeen(std::string page, bool seen);

// Whether id is a palette id (see WithPaletteChoice).
bool isPaletteID(std::string_view id);

}  // namespace qm::ui

#endif  // DESKTOP_UI_CHOICES_H_
