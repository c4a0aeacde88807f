// Creating, updating and copying workstations from workstation files.
//
// A workstation file is saved as workstations/<namespace>/<name>.yaml under
// the home folder and handed to the tool's apply. Namespace and name are
// checked with ValidName first, so the path never leaves workstations/ and
// no value reaches the tool as an option. The errors are the sentences the
// page shows; a file saved before a failed apply stays on disk.
//
//   base::Expected<qm::Created> c = qm::CreateWorkstation(ctx, "team", "dev", yaml, true);
//   if (!c) ShowError(c.error().Text()); else Select(c->Output);  // the new UID
//
// Every function that runs the tool takes a Launcher last (launcher.h).
//
// Thread-safety: free functions without shared state; two saves of the same
// name at once leave one of the two texts.
#ifndef DESKTOP_INTERNAL_QM_WORKSTATION_CREATE_H_
#define DESKTOP_INTERNAL_QM_WORKSTATION_CREATE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

inline constexpr std::chrono::seconds nameCheckTimeout{15};
inline constexpr std::chrono::seconds applyTimeout{60};
inline constexpr std::chrono::seconds copyTimeout{180};

// Writes file to <Home()>/workstations/<ns>/<name>.yaml (folder 0700, file
// 0600) and returns the path, after checking the names and that the text
// declares both as metadata lines indented by two blanks.
base::Expected<std::string> SaveWorkstationFile(std::string_view ns, std::string_view name,
                                                std::string_view file);

// The tool's apply of the file at path.
Result ApplyFile(const base::Context& ctx, const std::string& path,
                 const Launcher& launcher = Launcher::System());

struct Created {
  // The saved workstation file.
  std::string Path;
  // The apply's output, trimmed; the new object's UID when it was asked for.
  std::string Output;
};

// Checks that the name is free, saves the file and applies it.
base::Expected<Created> CreateWorkstation(const base::Context& ctx, std::string_view ns,
                                          std::string_view name, std::string_view file,
                                          bool returnUID,
                                          const Launcher& launcher = Launcher::System());

// The sentence shown for an apply refused with reason.
std::string createRefusal(std::string_view reason);

// Saves the file and applies it; the trimmed output.
base::Expected<std::string> UpdateWorkstation(const base::Context& ctx, std::string_view ns,
                                              std::string_view name, std::string_view file,
                                              const Launcher& launcher = Launcher::System());

// Copies source to name in ns. A non-empty file is saved under the new name
// and given as the provider configuration; the source version is pinned
// only with a file or a browserPreview choice. The trimmed output.
base::Expected<std::string> CopyWorkstation(const base::Context& ctx, std::string_view ns,
                                            std::string_view source, std::string_view name,
                                            std::string_view file, std::string_view sourceVersion,
                                            std::optional<bool> browserPreview,
                                            const Launcher& launcher = Launcher::System());

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_WORKSTATION_CREATE_H_
