/*
 * Has the tool write a diagnostics bundle and reads the outcome from its printed lines.
 * GenerateDiagnostics chooses the destination and runs the tool, then diagnosticsZipPath judges
 * how the run ended before it trusts a printed path. DiagnosticsPath and DiagnosticsNotes both
 * search for the same marker line, so a change to its wording affects both.
 */
#include "desktop/internal/qm/diagnostics.h"

#include <string>

#include "base/gotext/space.h"
#include "desktop/internal/qm/home.h"
#include "desktop/internal/qm/run.h"

namespace qm {

namespace {

constexpr std::string_view kWritten = "diagnostics written to ";

// The output's lines, split at line feeds, each without one trailing
// carriage return.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // After a final line feed start equals text.size(), which substr allows; "a\n" thus gives "a"
    // and an empty line.
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

std::string DiagnosticsPath(std::string_view stdout_text) {
  for (std::string_view line : lines(stdout_text)) {
    if (!line.starts_with(kWritten)) continue;
    std::string_view rest = line.substr(kWritten.size());
    // Searching from the end keeps a " (" inside the path. At position 0 cutting would leave
    // nothing, so the text stays.
    if (const std::size_t paren = rest.rfind(" ("); paren != std::string_view::npos && paren > 0) {
      rest = rest.substr(0, paren);
    }
    return std::string(base::TrimSpace(rest));
  }
  return {};
}

std::vector<std::string> DiagnosticsNotes(std::string_view stdout_text) {
  const std::vector<std::string_view> all = lines(stdout_text);
  std::vector<std::string> notes;
  std::size_t i = 0;
  while (i < all.size() && !all[i].starts_with(kWritten)) ++i;
  // The first ++i steps over the marker line. Without a marker it goes past the end, and the bound
  // check stops the loop before any access.
  for (++i; i < all.size() && all[i].starts_with("  "); ++i) {
    const std::string_view note = base::TrimSpace(all[i]);
    if (!note.empty()) notes.emplace_back(note);
  }
  return notes;
}

bool DiagnosticsNoteIsIncomplete(std::string_view note) {
  return note.find("INCOMPLETE") != std::string_view::npos;
}

std::string DiagnosticsButton(bool busy) { return busy ? "Collecting…" : "Generate bundle"; }

std::string defaultDiagnosticsZip() { return Home() + "/quarrymint-diagnostics.zip"; }

std::string diagnosticsZipPath(std::string_view dest, const Result& r) {
  if (r.Err || (r.ExitCode != 0 && r.ExitCode != 1)) return {};
  std::string printed = DiagnosticsPath(r.Output);
  return printed.empty() ? std::string(dest) : printed;
}

std::pair<std::string, Result> GenerateDiagnostics(const base::Context& ctx,
                                                   const Launcher& launcher) {
  const std::string dest = defaultDiagnosticsZip();
  Result r = RunContext(ctx, diagnosticsWait, {"troubleshoot", "--all", "--diagnostics=" + dest},
                        launcher);
  // Must come before r is moved into the returned pair.
  std::string path = diagnosticsZipPath(dest, r);
  return {std::move(path), std::move(r)};
}

}  // namespace qm
