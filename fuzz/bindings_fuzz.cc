// Feeds a line id and an object to the bindings model: the input is the id,
// a line end, and the object's JSON. Whatever decodes is decoded both ways,
// made writable and edited, checking what must hold for any input: no
// crash, the binding read stays as read, a host access is never editable,
// an edited object decodes again, findEntry answers -1 or an index of the
// list it was given, a parsed id joins back into itself, the daemon's
// reports match only enabled static ports of the binding, and the text
// rules keep their shapes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/read.h"
#include "base/json/record.h"
#include "desktop/internal/qm/bindings/decode.h"
#include "desktop/internal/qm/bindings/edit.h"
#include "desktop/internal/qm/bindings/lines.h"
#include "desktop/internal/qm/bindings/text.h"
#include "pkg/api/object.h"

namespace {

namespace bindings = qm::bindings;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckEdited(const bindings::Edited& edited) {
  if (!edited) return;
  const std::string text = base::EncodeJSON(*edited);
  qm::api::Object again;
  Check(qm::api::DecodeObject(text, &again).has_value());
  (void)bindings::Decode(again);
}

void FindEveryKind(const nlohmann::json& spec, std::string_view id) {
  const auto line = bindings::ParseLineID(id);
  if (!line) return;
  Check(bindings::lineID(line->Binding, line->Kind, line->Remote) == id);
  for (const char* list : {"ports", "reversePorts", "sockets", "reverseSockets"}) {
    std::vector<nlohmann::json> entries;
    for (const nlohmann::json& item : base::ObjectItems(spec, list)) entries.push_back(item);
    for (const char* key : {"remotePort", "remotePath"}) {
      const int i = bindings::findEntry(entries, key, line->Kind, line->Remote);
      Check(i >= -1 && i < static_cast<int>(entries.size()));
    }
  }
}

// Every static port a report is matched to is an enabled entry of b.
void MatchReports(const bindings::Binding& b) {
  for (const bindings::Forward& f : b.Status.Forwards) {
    const auto port = bindings::staticPortFor(b, f);
    if (port) {
      Check(port->Enabled);
      Check(std::find(b.Ports.begin(), b.Ports.end(), *port) != b.Ports.end());
      Check(!bindings::isAutoTCPForward(b, f));
      (void)bindings::staticPortID(b, *port);
    }
  }
  for (const bindings::Dropped& d : b.Status.Dropped) (void)bindings::isAutoTCPDrop(b, d);
}

void Texts(std::string_view text) {
  const std::string sentence = bindings::capitalSentence(text);
  Check(sentence.empty() || sentence.back() == '.');
  Check(bindings::shortPath(text).find('\\') == std::string::npos);
  const std::string path = bindings::socketPath(text, text);
  Check(text.empty() == path.empty());
  Check(!bindings::ownerWord(text).empty());
  (void)bindings::whereWords(
      {.Shared = true, .Owner = std::string(text), .Provider = std::string(text)}, "This PC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  const std::string_view id = input.substr(0, end);
  const std::string_view json = end == std::string_view::npos ? "" : input.substr(end + 1);
  Texts(id);

  qm::api::Object o;
  if (!qm::api::DecodeObject(json, &o)) {
    FindEveryKind(nlohmann::json(), id);
    return 0;
  }
  const bindings::Binding b = bindings::Decode(o);
  MatchReports(b);
  Check(b.writable().has_value());
  CheckEdited(bindings::SetLine(b, id, false));
  CheckEdited(bindings::SetLocalPort(b, id, 8080));
  CheckEdited(bindings::PinPort(b, id, 65535));
  CheckEdited(bindings::MoveAside(b, 8080, 9000, b.Enabled ? "static" : "auto"));
  CheckEdited(bindings::AddPort(b, 8080, 0, true));
  CheckEdited(bindings::AddSocket(b, id, id, true));
  CheckEdited(bindings::SetForwardAll(b, !b.ForwardAll));
  Check(b.object == o);
  for (const auto& [port, rule] : b.AutoRules) Check(port > 0);
  (void)b.autoLocalPort(static_cast<std::int64_t>(size) - 3);
  FindEveryKind(b.writable()->Spec, id);

  auto [access, listed] = bindings::DecodeHostAccess(o);
  if (listed) {
    Check(access.HostAccess && !access.writable().has_value());
    Check(!bindings::SetLine(access, id, true).has_value());
    Check(access.Object() == qm::api::Object{});
  }
  return 0;
}
