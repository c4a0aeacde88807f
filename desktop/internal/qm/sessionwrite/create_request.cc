// The new-session form: its checks, whether the daemon can take it, and
// the object it becomes.
#include <charconv>
#include <cmath>
#include <optional>

#include "base/gotext/space.h"
#include "desktop/internal/qm/sessionwrite/sessionwrite.h"
#include "pkg/api/domain.h"

namespace qm::sessionwrite {
namespace {

// A template only the tool expands.
constexpr std::string_view kShortHashTemplate = "${shortHash:";

// The cap as a positive finite number; nullopt for no cap or a bad one.
std::optional<double> PositiveCap(std::string_view text) {
  // from_chars skips no leading space and may stop early, hence the trim and the check that all
  // text was used: " 5 " gives 5, "5usd" gives no cap.
  text = base::TrimSpace(text);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also accepts "inf" and "nan", so they have to be ruled out here.
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// Tells apart the two cases PositiveCap reports as nullopt: blank text is fine, "0" or "abc" is
// not.
bool CapAccepted(std::string_view text) {
  return base::TrimSpace(text).empty() || PositiveCap(text).has_value();
}

// Leaves the key out for an empty value, so the spec holds just what the form filled in.
void SetWhenNotEmpty(nlohmann::json& m, const char* key, const std::string& value) {
  if (!value.empty()) m[key] = value;
}

}  // namespace

base::Expected<> CreateRequest::Check() const {
  if (Namespace.empty()) return base::Fail("the session has no namespace");
  // Equal emptiness means both were given or neither was.
  if (Workstation.empty() == Pool.empty()) return base::Fail("choose one workstation or one pool");
  return {};
}

bool Targetable(const CreateRequest& r) {
  // Object has no place for attachments, and it writes UID into the workstation or pool reference.
  if (!r.Attachments.empty() || r.UID.empty()) return false;
  // Object copies these texts as they stand, so a template anywhere in one of them would reach the
  // daemon unexpanded.
  for (const std::string* field :
       {&r.Namespace, &r.Workstation, &r.Pool, &r.Name, &r.Prompt, &r.Workdir, &r.Agent, &r.Model,
        &r.ModelProvider, &r.Effort, &r.MaxCost, &r.MaxDuration, &r.IdleTimeout, &r.TranscriptStore,
        &r.StartWorkstation}) {
    if (field->find(kShortHashTemplate) != std::string::npos) return false;
  }
  // Object silently leaves out a cap it cannot read, so a bad one has to be turned down here.
  if (!CapAccepted(r.MaxCost)) return false;
  std::string_view start = base::TrimSpace(r.StartWorkstation);
  return start.empty() || start == "Never" || start == "IfIdleStopped";
}

// Expects a form that passed Check: with both targets set the pool would win, with neither the
// workstation name would be empty. The name is a parameter of its own because RunCreate may have
// generated it.
api::Object Object(const CreateRequest& r, std::string_view name) {
  api::Object o;
  o.APIVersion = api::WorkstationsGroupVersion();
  o.Kind = "AgentSession";
  o.Metadata.Name = std::string(name);
  o.Metadata.Namespace = r.Namespace;
  nlohmann::json spec = nlohmann::json::object();
  if (!r.Pool.empty()) {
    spec["workstationPoolRef"] = {{"name", r.Pool}, {"uid", r.UID}};
  } else {
    spec["workstationRef"] = {{"name", r.Workstation}, {"uid", r.UID}};
  }
  if (!r.Prompt.empty()) spec["prompt"] = {{"inline", r.Prompt}};
  SetWhenNotEmpty(spec, "workdir", r.Workdir);
  SetWhenNotEmpty(spec, "agent", r.Agent);
  SetWhenNotEmpty(spec, "model", r.Model);
  SetWhenNotEmpty(spec, "modelProvider", r.ModelProvider);
  if (!r.Effort.empty()) spec["modelParams"] = {{"effort", r.Effort}};
  nlohmann::json lifecycle = nlohmann::json::object();
  SetWhenNotEmpty(lifecycle, "idleTimeout", r.IdleTimeout);
  SetWhenNotEmpty(lifecycle, "maxDuration", r.MaxDuration);
  SetWhenNotEmpty(lifecycle, "transcriptStore", r.TranscriptStore);
  if (std::optional<double> cap = PositiveCap(r.MaxCost)) lifecycle["maxCost"] = *cap;
  // Trimmed as in Targetable, which lets " Never " through; the daemon gets "Never".
  SetWhenNotEmpty(lifecycle, "startWorkstation", std::string(base::TrimSpace(r.StartWorkstation)));
  if (!lifecycle.empty()) spec["lifecycle"] = std::move(lifecycle);
  o.Spec = std::move(spec);
  return o;
}

}  // namespace qm::sessionwrite
