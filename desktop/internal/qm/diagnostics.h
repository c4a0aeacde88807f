// The diagnostics bundle: having the companion tool write it, and reading
// where it went and what it could not collect out of the tool's words.
//
//   auto [path, r] = qm::GenerateDiagnostics(ctx);
//   if (!path.empty()) Reveal(path);
//   for (const std::string& note : qm::DiagnosticsNotes(r.Output))
//     Show(note, qm::DiagnosticsNoteIsIncomplete(note) ? "warn" : "");
//
// The tool's output may hold secrets of the user's machine: it is shown,
// never logged.
//
// Thread-safety: functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_DIAGNOSTICS_H_
#define DESKTOP_INTERNAL_QM_DIAGNOSTICS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

// troubleshoot --all --diagnostics=<path>: it gathers logs from every part.
inline constexpr std::chrono::seconds diagnosticsWait{300};

// The path on the first line starting "diagnostics written to ", without a
// trailing parenthesised remark; empty when there is none.
std::string DiagnosticsPath(std::string_view stdout_text);

// The lines indented by two spaces right after that line, trimmed; blank
// ones are skipped, the first unindented line ends them.
std::vector<std::string> DiagnosticsNotes(std::string_view stdout_text);

// The note says a part of the bundle is missing.
bool DiagnosticsNoteIsIncomplete(std::string_view note);

// The button's label: "Collecting…" while busy, else "Generate bundle".
std::string DiagnosticsButton(bool busy);

// The default bundle: quarrymint-diagnostics.zip in the home folder.
std::string defaultDiagnosticsZip();

// Writes the bundle to the default place (300 s): the bundle's path (empty
// when none was written) and the run.
std::pair<std::string, Result> GenerateDiagnostics(const base::Context& ctx,
                                                   const Launcher& launcher = Launcher::System());

// The bundle a finished run wrote to dest: the path the tool printed, else
// dest; empty when the run failed to finish or exited other than 0 or 1
// (1 means parts are missing, not that nothing was written).
std::string diagnosticsZipPath(std::string_view dest, const Result& r);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_DIAGNOSTICS_H_
