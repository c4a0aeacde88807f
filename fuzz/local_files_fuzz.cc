// Feeds raw bytes as the content of every file of its own the application
// reads back (the preference files, "node-settings.json", the saved window
// frame and the autostart entry), and checks that any content reads as a
// value or its default, and that a frame that reads is written back to the
// same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "desktop/internal/qm/pref_file.h"
#include "desktop/internal/qm/prefs.h"
#include "desktop/internal/shell/autostart.h"
#include "desktop/internal/shell/frame.h"
#include "internal/nodesettings/settings.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "qm-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("QUARRYMINT_HOME", pattern.c_str(), 1);
    return fs::path(pattern);
  }();
  return home;
}

void Write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(),
                                                               static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const fs::path& home = Home();

  for (std::string_view name :
       {"desktop-theme.json", "desktop-palette.json", "desktop-rail.json", "desktop-tour.json",
        "desktop-session-view.json", "desktop-workstations-view.json",
        "desktop-terminals-collapsed.json"}) {
    Write(qm::PrefFilePath(name), content);
  }
  if (!qm::IsThemeChoice(qm::LoadThemeChoice())) std::abort();
  if (!qm::IsPaletteChoice(qm::LoadPaletteChoice())) std::abort();
  (void)qm::LoadRailChoice();
  (void)qm::LoadTourSeen();
  (void)qm::LoadSessionViewPrefs();
  (void)qm::LoadWorkstationsViewPrefs();
  (void)qm::LoadTerminalsCollapsed();

  Write(qm::nodesettings::Path(home.string()), content);
  if (auto settings = qm::nodesettings::Load(home.string())) {
    (void)settings->Bool("anything");
  }

  if (auto frame = qm::shell::ParseFrame(content)) {
    auto again = qm::shell::ParseFrame(qm::shell::FormatFrame(*frame));
    if (!again || qm::shell::FormatFrame(*again) != qm::shell::FormatFrame(*frame)) std::abort();
  }

  const qm::shell::Autostart autostart((home / "config").string(), "/usr/bin/quarrymint-desktop");
  Write(autostart.Path(), content);
  if (autostart.Status() < 0) std::abort();
  return 0;
}
