// Feeds arbitrary JSON to the workstation status rules and the subject
// rules. The rules read daemon documents leniently, so for any spec and
// status, of any JSON type, they must not crash, must not throw, and must
// answer only with the words they are allowed to give.
//
// Each input is tried twice: as a whole object through the decoder every
// reader uses, and as a raw document whose "spec" and "status" (any type)
// go into the object unchanged, with numbers kept as text as some kinds
// keep them.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "internal/termtree/stamp.h"
#include "internal/termtree/subjects.h"
#include "internal/termtree/tags.h"
#include "internal/wsstatus/wsstatus.h"
#include "pkg/api/domain.h"
#include "pkg/api/object.h"

namespace {

namespace ws = qm::wsstatus;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool OneOf(const std::string& word, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, word) != allowed.end();
}

bool IsTint(const std::string& tint) {
  return OneOf(tint, {"running", "transitive", "stopped", "error"});
}

// Size words hold printable ASCII, spaces and the middle dot between words.
bool PlainWords(std::string_view words) {
  std::string rest(words);
  for (std::size_t at; (at = rest.find("\u00b7")) != std::string::npos;) rest.erase(at, 2);
  return std::ranges::all_of(rest, [](char c) { return c >= ' ' && c <= '~'; });
}

void Actions(const qm::api::Object& obj, const ws::WorkstationViewer& viewer) {
  const bool deleting = obj.Metadata.DeletionTimestamp.has_value();
  for (int surface = -1; surface <= 4; ++surface) {
    for (int action = -1; action <= 14; ++action) {
      const bool offered =
          ws::WorkstationActionAvailable(&obj, static_cast<ws::WorkstationActionSurface>(surface),
                                         static_cast<ws::WorkstationAction>(action), viewer);
      const bool known = action >= 0 && action <= 13;
      Check(known || !offered);
      Check(known == !ws::WorkstationActionID(static_cast<ws::WorkstationAction>(action)).empty());
      if (surface == ws::WorkstationActionSurfaceDesktop) {
        Check(!offered ||
              (action != ws::WorkstationActionView && action != ws::WorkstationActionTmux &&
               action != ws::WorkstationActionTerminals));
        // Nothing powers a workstation that is being deleted.
        if (deleting &&
            (action == ws::WorkstationActionStart || action == ws::WorkstationActionStop ||
             action == ws::WorkstationActionRestart)) {
          Check(!offered);
        }
        if (action == ws::WorkstationActionDuplicate) Check(offered);
      }
    }
  }
}

void Rules(const qm::api::Object& obj) {
  const qm::api::Object* p = &obj;
  const std::string control = ws::WorkstationControlPhase(p);
  Check(!control.empty());
  const bool deleting = obj.Metadata.DeletionTimestamp.has_value();
  Check(!deleting || control == "Deleting");

  const ws::DisplayStatus display = ws::WorkstationDisplayStatus(p);
  if (base::GetString(obj.Status, "phase").empty()) Check(display == ws::DisplayStatus{});
  Check(IsTint(ws::WorkstationStatusTint(p)));
  const ws::CardStatus card = ws::WorkstationCardStatus(p);
  Check(!card.Label.empty() && IsTint(card.Tint));

  const std::string marked = ws::WithOrphanMark(p, "x");
  Check(marked == (ws::IsOrphaned(p) ? "x (orphaned)" : "x"));
  (void)ws::AvailableCondition(p);
  (void)ws::AvailableMessage(p);
  (void)ws::DevicePlacementMessage(p);
  (void)ws::ControllerBehind(p);

  const bool start = ws::WorkstationStartNeedsIntent(p);
  const bool stop = ws::WorkstationStopNeedsRequest(p);
  const bool startStop = ws::WorkstationStartNeedsStopRequest(p);
  Check(!deleting || (!start && !stop && !startStop));

  Check(OneOf(ws::WorkstationDeadlineVerb(p), {"", "Ends", "Deletes", "Stops"}));
  Check(ws::ReachesDeviceAnyway(p) == ws::ReachesDeviceAnywayRow(obj.Spec, obj.Status));

  const std::string provider = base::GetString(obj.Spec, "provider");
  Check(provider.empty() == ws::WorkstationProviderLabel(provider).empty());
  Check(OneOf(ws::WorkstationProviderPlace(provider), {"", "device", "lab", "cloud"}));

  const ws::SizeWords size = ws::WorkstationSizeWords(p);
  Check(PlainWords(size.Size) && PlainWords(size.Disk));
  Check(size.Disk.empty() || size.Disk.ends_with(" GiB"));

  const std::string message = ws::HostAccessLimitedMessage(p);
  const ws::OrgLimit limit = ws::HostAccessOrgLimit(p);
  Check(limit.Drives == !ws::HostAccessCappedMounts(message).empty());
  Check(limit.Programs == ws::HostAccessCappedInterop(message));

  // The owner annotation and the node as the viewer's own, and as nobody's.
  const auto owner = obj.Metadata.Annotations.find(qm::api::DomainKey("subject"));
  const std::string ownerText = owner == obj.Metadata.Annotations.end() ? "" : owner->second;
  Actions(obj, ws::WorkstationViewer{.NodeUID = base::GetString(obj.Spec, "node"),
                                     .Subject = ownerText,
                                     .FileRelay = true,
                                     .TerminalRelay = true});
  Actions(obj, ws::WorkstationViewer{});

  // Subjects from the labels, tags from the labels, stamping of the owner.
  const qm::termtree::Subjects subjects(
      qm::termtree::Subjects::Map(obj.Metadata.Labels.begin(), obj.Metadata.Labels.end()));
  const std::string stamped = qm::termtree::StampedSubject(ownerText);
  Check(qm::termtree::StampedSubject(stamped) == stamped);
  Check(stamped.empty() == ownerText.empty());
  Check(stamped.empty() || qm::termtree::hasSubjectKind(stamped));
  Check(subjects.Owns("", "user:local") && !subjects.Owns(obj.Metadata.Origin, ""));
  (void)subjects.OwnsRow(obj.Metadata.Origin, obj.Metadata.Namespace, ownerText);
  for (const std::string& tag : qm::termtree::Tags(obj.Metadata.Labels)) {
    Check(!qm::termtree::ProjectNameFault(tag));
  }
}

void RawDocument(std::string_view text, base::Numbers numbers) {
  auto doc = base::ParseJSON(text, {.numbers = numbers});
  if (!doc) return;
  qm::api::Object obj;
  if (const nlohmann::json* spec = base::FindValue(*doc, "spec")) obj.Spec = *spec;
  if (const nlohmann::json* status = base::FindValue(*doc, "status")) obj.Status = *status;
  if (!doc->is_object()) obj.Spec = obj.Status = *doc;
  obj.Metadata.Generation = base::GetInt64(*doc, "generation");
  if (base::GetBool(*doc, "deleting")) obj.Metadata.DeletionTimestamp = base::NanoTime();
  obj.Metadata.Annotations[qm::api::DomainKey("subject")] = base::GetString(*doc, "owner");
  Rules(obj);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  qm::api::Object decoded;
  if (qm::api::DecodeObject(text, &decoded)) Rules(decoded);
  RawDocument(text, base::Numbers::kNative);
  RawDocument(text, base::Numbers::kText);

  std::int64_t ns = 0;
  std::memcpy(&ns, data, std::min(size, sizeof ns));
  const std::string age = ws::WorkstationAgeLabel(std::chrono::nanoseconds(ns));
  Check(!age.empty() && age.find('-') == std::string::npos &&
        std::string_view("smhd").find(age.back()) != std::string_view::npos);
  return 0;
}
