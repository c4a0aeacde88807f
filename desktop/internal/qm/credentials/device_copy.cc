/*
 * Makes the Secret in the store of origin "self" follow a write made at a control plane. Both
 * changes first read the copy under its own timeout: a failed read is returned as the reason, and
 * a missing copy ends the call with an empty string before any write is sent. A replace then edits
 * the object it read and sends it whole, a delete sends no body, and both write as the device's
 * Who through the caller's gate.
 */
#include "desktop/internal/qm/credentials/device_copy.h"

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "internal/cli/localapi/targeted.h"
#include "pkg/api/domain.h"

namespace qm::credentials {

namespace {

// The write goes to "self", so it runs as this device, yet in who's namespace, where the copy was
// read.
Who deviceStore(const Who& who) {
  Who device = thisDevice();
  device.Namespace = who.Namespace;
  return device;
}

std::string expiresAtKey() { return std::string(QM_CONSOLE_ANNOTATION_DOMAIN) + "/expires-at"; }

}  // namespace

objectAt deviceCopy(const base::Context& ctx, const apiread::Exchange& send, const Who& who,
                    std::string_view name) {
  auto [bounded, cancel] = base::WithTimeout(ctx, readTimeout);
  objectAt got =
      readAt(bounded, send,
             localapi::ReadAt("self", api::CoreGroupVersion(), "secrets", who.Namespace, name));
  cancel();
  return got;
}

std::string replaceDeviceCopy(const base::Context& ctx, const apiread::Exchange& send,
                              const WriteGate& gate, const Who& who, std::string_view name,
                              std::string_view sent, std::string_view id) {
  objectAt copy = deviceCopy(ctx, send, who, name);
  if (!copy.fail.empty()) return copy.fail;
  if (!copy.object) return "";
  base::Expected<nlohmann::json> doc =
      base::ParseJSON(sent, base::ParseOptions{.numbers = base::Numbers::kText});
  if (!doc || !doc->is_object()) return "";
  const nlohmann::json* data = nullptr;
  if (auto spec = doc->find("spec"); spec != doc->end() && spec->is_object()) {
    if (auto d = spec->find("data"); d != spec->end()) data = &*d;
  }
  // Missing, null or empty data leaves the copy untouched: {"spec":{"data":{}}} returns here
  // without a write.
  if (data == nullptr || data->is_null() || (data->is_object() && data->empty())) return "";
  std::optional<std::string> expires;
  if (auto meta = doc->find("metadata"); meta != doc->end() && meta->is_object()) {
    if (auto a = meta->find("annotations"); a != meta->end() && a->is_object()) {
      if (auto e = a->find(expiresAtKey()); e != a->end() && e->is_string()) {
        expires = e->get<std::string>();
      }
    }
  }

  // Starting from the object just read keeps the metadata that the lines below do not change, such
  // as its labels.
  api::Object next = *copy.object;
  next.Metadata.Origin.clear();
  next.Metadata.Origins.clear();
  if (expires) {
    next.Metadata.Annotations[expiresAtKey()] = *expires;
  } else {
    // Without an expiry in sent the old one must go, or the new value would carry the date of the
    // value it replaced.
    next.Metadata.Annotations.erase(expiresAtKey());
  }
  next.Metadata.Annotations.erase(secretWriteKey());
  next.Metadata.Annotations[secretWriteIDKey()] = std::string(id);
  // The spec is rebuilt from nothing, so fields of the old spec other than data do not survive.
  next.Spec = nlohmann::json::object();
  next.Spec["data"] = *data;
  next.Status = nullptr;
  std::string body = base::EncodeJSON(next);
  if (body.empty()) return std::string(notTakenSentence);

  Who device = deviceStore(who);
  return write(ctx, send, gate, device,
               localapi::UpdateAt("self", api::CoreGroupVersion(), "secrets", who.Namespace, name),
               body, false)
      .Refusal;
}

std::string deleteDeviceCopy(const base::Context& ctx, const apiread::Exchange& send,
                             const WriteGate& gate, const Who& who, std::string_view name) {
  objectAt copy = deviceCopy(ctx, send, who, name);
  if (!copy.fail.empty()) return copy.fail;
  if (!copy.object) return "";
  Who device = deviceStore(who);
  return write(ctx, send, gate, device,
               localapi::DeleteAt("self", api::CoreGroupVersion(), "secrets", who.Namespace, name),
               "", false)
      .Refusal;
}

std::string deviceCopyLeft(std::string_view verb, std::string_view origin, std::string_view why) {
  std::string reason(why);
  // A reason that already ends a sentence gets no second stop: "no answer" becomes "no answer. Try
  // again.", while "Signed out?" stays as it is.
  if (reason.empty() ||
      !(reason.ends_with('.') || reason.ends_with('?') || reason.ends_with('!'))) {
    reason += '.';
  }
  return "The Secret was " + std::string(verb) + " at " + std::string(origin) +
         ", but this device's own copy was not: " + reason + " Try again.";
}

}  // namespace qm::credentials
