/*
 * Gathers what is needed to tell where a Secret is used, in three steps under one shared timeout:
 * the references of the Secret, each configuration they name, and the workstations of the
 * namespace. Only the first step decides OK; a failure in the later ones leaves their part of the
 * answer short. Configurations and workstations pass through reachFacts, so the caller gets a
 * reduced object instead of the full spec and status.
 */
#include "desktop/internal/qm/credentials/references.h"

#include <algorithm>

#include "base/json/record.h"
#include "desktop/internal/qm/credentials/list.h"
#include "desktop/internal/qm/credentials/write_path.h"
#include "internal/cli/localapi/lists.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::credentials {

const base::FieldSet<References>& References::JSONFields() {
  using T = credentials::References;
  static const base::FieldSet<T> fields{
      {"ok", &T::OK},
      {"references", &T::References, base::kOmitEmpty},
      {"hidden", &T::Hidden, base::kOmitEmpty},
      {"truncated", &T::Truncated, base::kOmitEmpty},
      {"indexIncomplete", &T::IndexIncomplete, base::kOmitEmpty},
      {"configs", &T::Configs, base::kOmitEmpty},
      {"workstations", &T::Workstations, base::kOmitEmpty},
      {"workstationsCut", &T::WorkstationsCut, base::kOmitEmpty},
  };
  return fields;
}

api::Object reachFacts(const api::Object& obj, const std::vector<std::string>& keep,
                       std::string_view specKey, std::string_view statusKey) {
  api::Object out;
  out.APIVersion = obj.APIVersion;
  out.Kind = obj.Kind;
  out.Metadata.Name = obj.Metadata.Name;
  out.Metadata.Namespace = obj.Metadata.Namespace;
  out.Metadata.Origin = obj.Metadata.Origin;
  out.Metadata.Labels = obj.Metadata.Labels;
  for (const std::string& key : keep) {
    auto it = obj.Metadata.Annotations.find(key);
    if (it != obj.Metadata.Annotations.end()) out.Metadata.Annotations.insert(*it);
  }
  // Copies one key and keeps it nested under its name: key "selector" on
  // {"selector":{"a":"b"},"size":1} gives {"selector":{"a":"b"}}. An empty key, a source that is
  // no object or a key not found leaves the target as it was.
  auto pick = [](const nlohmann::json& from, std::string_view key, nlohmann::json& into) {
    if (key.empty() || !from.is_object()) return;
    auto it = from.find(std::string(key));
    if (it != from.end()) into = nlohmann::json{{std::string(key), *it}};
  };
  pick(obj.Spec, specKey, out.Spec);
  pick(obj.Status, statusKey, out.Status);
  return out;
}

References ReadReferences(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                          std::string_view name) {
  // An empty part would not name one Secret, so the answer is not OK and no request is sent.
  if (who.Origin.empty() || who.Namespace.empty() || name.empty()) return {};
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  base::Expected<apiread::Answer> got =
      send(bounded, localapi::SecretReferencesAt(who.Origin, who.Namespace, name), "");
  if (!got || !got->OK()) return {};
  base::Expected<api::SecretReferences> refs = base::DecodeJSON<api::SecretReferences>(got->Body);
  if (!refs) return {};
  References out{.OK = true,
                 .References = refs->References,
                 .Hidden = refs->Hidden,
                 .Truncated = refs->Truncated,
                 .IndexIncomplete = refs->IndexIncomplete};

  // Several references can name the same configuration; each name is read once, in order of first
  // appearance, so a, b, a leads to two reads.
  std::vector<std::string> configNames;
  for (const api::SecretReference& r : refs->References) {
    if (r.Kind == "WorkstationConfig" &&
        std::ranges::find(configNames, r.Name) == configNames.end()) {
      configNames.push_back(r.Name);
    }
  }
  const std::vector<std::string> configAnnotations = {api::DomainKey("subject"),
                                                      api::DomainKey("reach-scope")};
  for (const std::string& config : configNames) {
    objectAt read = readAt(bounded, send,
                           localapi::ReadAt(who.Origin, api::WorkstationsGroupVersion(),
                                            "workstationconfigs", who.Namespace, config));
    // No answer ends the reads, and the workstations are still tried; a configuration that fails
    // in another way is left out and the next one is read.
    if (read.fail == noAnswerSentence) break;
    if (read.object)
      out.Configs.push_back(reachFacts(*read.object, configAnnotations, "selector", ""));
  }

  listed ws = list(
      bounded, send, who.Origin,
      [&](int limit, const std::string& cont) {
        return localapi::WorkstationsIn(who.Namespace, limit, cont);
      },
      [&](const api::Object& o) {
        // The list is merged over origins, so rows of other stores have to be dropped here.
        return rowOrigin(o) == who.Origin && o.Metadata.Namespace == who.Namespace;
      });
  cancel();
  if (!ws.fail.empty()) {
    // A failed list is reported as a cut one with no workstations, which keeps the references
    // already read.
    out.WorkstationsCut = true;
    return out;
  }
  // The status key is passed here, unlike for configurations, so a workstation shows both the
  // configs it asks for and those in its appliedConfigs.
  const std::vector<std::string> workstationAnnotations = {api::DomainKey("subject")};
  for (const api::Object& w : ws.rows) {
    out.Workstations.push_back(reachFacts(w, workstationAnnotations, "configs", "appliedConfigs"));
  }
  out.WorkstationsCut = ws.cut;
  return out;
}

}  // namespace qm::credentials
