// Feeds raw bytes to the readers of daemon documents and checks what must
// hold for any input: no crash, no exception, and documents that read back
// as they were written. The device status is read strictly; objects,
// lists, watch frames and refusals leniently. A list answer decodes the same
// by the fast list decoder as by the record decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "internal/cli/localapi/devicestatus/capabilities.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "pkg/api/list.h"
#include "pkg/api/object.h"
#include "pkg/api/object_list.h"
#include "pkg/api/route_docs.h"
#include "pkg/api/status.h"
#include "pkg/api/watch_event.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// An object written out reads back to one that writes the same bytes, and
// its deep copy is that object: nothing in spec or status changes on the
// way. (An empty spec or status is left out when written, so it reads back
// as absent: the written form, not the first decoding, is the fixed point.)
void Objects(std::string_view text) {
  qm::api::Object o;
  if (!qm::api::DecodeObject(text, &o)) return;
  const std::string written = base::EncodeJSON(o);
  qm::api::Object again;
  Check(qm::api::DecodeObject(written, &again).has_value());
  Check(base::EncodeJSON(again) == written);
  qm::api::Object copy = qm::api::DeepCopy(o);
  Check(copy == again);
  (void)o.GVK().APIVersion();
  (void)qm::api::GrantTargetBoundUID(o.Metadata);
}

// The fast list decoder gives what the record decoder gives, objects (in
// their written form, which tells an integer from a double) or error alike.
void ListAnswers(std::string_view text) {
  auto want = base::DecodeJSON<std::vector<qm::api::Object>>(text);
  auto got = qm::api::DecodeObjectList(text);
  Check(got.has_value() == want.has_value());
  if (!want) {
    Check(got.error().Text() == want.error().Text());
    return;
  }
  Check(*got == *want);
  Check(got->size() == want->size());
  for (std::size_t i = 0; i < want->size(); ++i) {
    Check(base::EncodeJSON((*got)[i]) == base::EncodeJSON((*want)[i]));
  }
}

void DeviceStatus(std::string_view text) {
  auto status = qm::devicestatus::Decode(text);
  if (!status) return;
  auto again = qm::devicestatus::Decode(status->MarshalJSON());
  Check(again.has_value() && *again == *status);
  qm::devicestatus::Status trimmed = status->ForHeaders({});
  Check(!trimmed.LocalFleet && !trimmed.LocalStoreDenied && !trimmed.RemoteWorkstationNamespaces);
  Check(status->ForHeaders(qm::devicestatus::CapabilityHeaders()) == *status);
}

template <class T>
void RoundTrip(std::string_view text) {
  auto doc = base::DecodeJSON<T>(text);
  if (!doc) return;
  const std::string written = base::EncodeJSON(*doc);
  auto again = base::DecodeJSON<T>(written);
  Check(again.has_value() && base::EncodeJSON(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Objects(text);
  ListAnswers(text);
  DeviceStatus(text);
  RoundTrip<qm::api::ObjectList>(text);
  RoundTrip<qm::api::WatchEvent>(text);
  RoundTrip<qm::api::Status>(text);
  RoundTrip<qm::api::ResolvedConfiguration>(text);
  RoundTrip<qm::api::SubjectAccess>(text);
  RoundTrip<qm::api::TerminalPaneSearchResult>(text);
  return 0;
}
