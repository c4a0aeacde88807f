// The choices the page reads at start: theme, palette, rail and tour.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/gotext/quote.h"
#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/pref_file.h"
#include "desktop/internal/qm/prefs.h"

namespace qm {
namespace {

constexpr std::string_view kThemeFile = "desktop-theme.json";
constexpr std::string_view kPaletteFile = "desktop-palette.json";
constexpr std::string_view kRailFile = "desktop-rail.json";
constexpr std::string_view kTourFile = "desktop-tour.json";

constexpr std::string_view kThemeDefault = "system";
constexpr std::string_view kPaletteDefault = "blue";

// One-key files. The value is held raw so that one of the wrong type counts
// as unset instead of failing the read; when saving it holds what we write.
struct themeFile {
  nlohmann::json theme;
  static const base::FieldSet<themeFile>& JSONFields() {
    static const base::FieldSet<themeFile> fields{{"theme", &themeFile::theme}};
    return fields;
  }
};
struct paletteFile {
  nlohmann::json palette;
  static const base::FieldSet<paletteFile>& JSONFields() {
    static const base::FieldSet<paletteFile> fields{{"palette", &paletteFile::palette}};
    return fields;
  }
};
struct railFile {
  nlohmann::json collapsed;
  static const base::FieldSet<railFile>& JSONFields() {
    static const base::FieldSet<railFile> fields{{"collapsed", &railFile::collapsed}};
    return fields;
  }
};
struct tourFile {
  nlohmann::json seen;
  static const base::FieldSet<tourFile>& JSONFields() {
    static const base::FieldSet<tourFile> fields{{"seen", &tourFile::seen}};
    return fields;
  }
};

}  // namespace

std::string LoadThemeChoice() {
  std::optional<themeFile> file = DecodePrefFile<themeFile>(kThemeFile);
  std::string theme = file ? base::GetString(file->theme) : "";
  // "system" is never written, but a file saying so means the same.
  return IsThemeChoice(theme) ? theme : std::string(kThemeDefault);
}

base::Expected<> SaveThemeChoice(std::string_view choice) {
  if (!IsThemeChoice(choice)) return base::Fail("unknown theme choice " + base::Quote(choice));
  if (choice == kThemeDefault) return RemovePrefFile(kThemeFile);
  return WritePrefFile(kThemeFile, base::EncodeJSON(themeFile{std::string(choice)}));
}

std::string LoadPaletteChoice() {
  std::optional<paletteFile> file = DecodePrefFile<paletteFile>(kPaletteFile);
  std::string palette = file ? base::GetString(file->palette) : "";
  return IsPaletteChoice(palette) ? palette : std::string(kPaletteDefault);
}

base::Expected<> SavePaletteChoice(std::string_view choice) {
  if (!IsPaletteChoice(choice)) return base::Fail("unknown palette " + base::Quote(choice));
  if (choice == kPaletteDefault) return RemovePrefFile(kPaletteFile);
  return WritePrefFile(kPaletteFile, base::EncodeJSON(paletteFile{std::string(choice)}));
}

std::string LoadRailChoice() {
  std::optional<railFile> file = DecodePrefFile<railFile>(kRailFile);
  std::optional<bool> collapsed = file ? base::FindBool(file->collapsed) : std::nullopt;
  // Without the key the user never chose either way.
  if (!collapsed) return "";
  return *collapsed ? "collapsed" : "expanded";
}

base::Expected<> SaveRailChoice(std::string_view choice) {
  if (choice.empty()) return RemovePrefFile(kRailFile);
  if (choice != "collapsed" && choice != "expanded") {
    return base::Fail("the rail's state is collapsed, expanded or nothing");
  }
  return WritePrefFile(kRailFile, base::EncodeJSON(railFile{choice == "collapsed"}));
}

bool LoadTourSeen() {
  std::optional<tourFile> file = DecodePrefFile<tourFile>(kTourFile);
  return file && base::GetBool(file->seen);
}

base::Expected<> SaveTourSeen() {
  // Nothing clears it: the tour is offered once per home folder.
  return WritePrefFile(kTourFile, base::EncodeJSON(tourFile{true}));
}

}  // namespace qm
