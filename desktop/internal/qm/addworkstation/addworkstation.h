// Workstation templates kept in the home folder, and the read of a live
// workstation back as a file: the host side of the Add workstation flow.
//
//   base::Expected<std::string> path = qm::addworkstation::SaveWorkstationTemplate("web", text);
//   if (!path) return FailPageCall(path.error().Text());
//   auto items = qm::addworkstation::ListWorkstationTemplates();  // sorted by name
//
//   qm::addworkstation::SourceReply reply =
//       qm::addworkstation::Source(ctx, "default", "web");  // {ok, object} or {ok: false, error}
//
// Templates are written whole into a temporary file beside the target and
// renamed over it, so a failed save leaves the previous template as it was.
// A template that cannot be read or parsed is left out of the list, so one
// broken file never hides the others.
//
// Thread-safety: free functions without state; call them from any thread.
#ifndef DESKTOP_INTERNAL_QM_ADDWORKSTATION_ADDWORKSTATION_H_
#define DESKTOP_INTERNAL_QM_ADDWORKSTATION_ADDWORKSTATION_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/result.h"
#include "pkg/api/raw_json.h"

namespace qm::addworkstation {

// The largest workstation file or template that is read, saved or listed.
inline constexpr std::size_t MaxWorkstationFileBytes = 262144;

// The deadline of a workstation source read, on either path.
inline constexpr std::chrono::seconds kSourceReadTimeout{15};

// A saved template with its parsed content.
struct WorkstationTemplate {
  // The file name without ".yaml".
  std::string Name{};
  // The file's text.
  std::string File{};
  // The text as ParseManifestYAML reads it.
  nlohmann::json Object{};

  static const base::FieldSet<WorkstationTemplate>& JSONFields();
};

// The page's answer to a source read.
struct SourceReply {
  bool OK = false;
  // The workstation object as the read answered it.
  api::RawJSON Object{};
  std::string Error{};

  static const base::FieldSet<SourceReply>& JSONFields();
};

// What a source read needs from outside, replaceable in tests.
struct Deps {
  // The daemon's read of one workstation: its outcome as a Result, or
  // nothing when the read never reached the daemon (so the tool runs). By
  // default the device's read of the workstation on the daemon's socket.
  std::function<std::optional<Result>(const base::Context& ctx, const std::string& ns,
                                      const std::string& name)>
      ReadAPI;
  // Runs the companion tool with args under the deadline; RunContext by
  // default.
  std::function<Result(const base::Context& ctx, std::chrono::nanoseconds timeout,
                       std::vector<std::string> args)>
      RunTool;

  // Fills the fields left empty with the real daemon and tool.
  Deps WithDefaults() &&;
};

// 1 to 63 characters of a-z, 0-9 and "-", neither first nor last a "-": the
// rule for template and download names and for a source's namespace and name.
bool validName(std::string_view name);

// con, prn, aux, nul, com1..com9 and lpt1..lpt9: names Windows keeps for
// devices, so no file there can carry them.
bool windowsDeviceName(std::string_view name);

// Reads what the open file fd holds, up to limit + 1 bytes, so that the
// caller can tell a file that grew past limit after it was measured. errors
// name path.
base::Expected<std::string> readCapped(int fd, const std::string& path, std::size_t limit);

// The templates folder: workstations/templates under the home folder.
std::string TemplatesDir();

// Saves file as the template name (name + ".yaml" in TemplatesDir(), mode
// 0600, the folder 0700) and returns its path. The name must follow
// validName and not be a Windows device name; the file may hold at most
// MaxWorkstationFileBytes.
base::Expected<std::string> SaveWorkstationTemplate(const std::string& name, std::string_view file);

// The saved templates that are regular "<name>.yaml" files, not too large,
// readable and parsable, sorted by name. No templates folder: no templates.
base::Expected<std::vector<WorkstationTemplate>> ListWorkstationTemplates();

// Reads the workstation name in namespace ns, daemon first, the tool when
// the daemon was not reached, each under kSourceReadTimeout. The JSON text is
// empty unless the read succeeded and answered that very workstation; the
// Result carries the outcome in every case.
std::pair<std::string, Result> WorkstationSource(const base::Context& ctx, const std::string& ns,
                                                 const std::string& name, Deps deps = {});

// WorkstationSource in the page's form.
SourceReply Source(const base::Context& ctx, const std::string& ns, const std::string& name,
                   Deps deps = {});

}  // namespace qm::addworkstation

#endif  // DESKTOP_INTERNAL_QM_ADDWORKSTATION_ADDWORKSTATION_H_
