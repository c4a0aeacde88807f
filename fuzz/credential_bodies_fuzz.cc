// Feeds arbitrary bytes, as the page's object or scope argument, to the
// preparations of credential and configuration bodies and to the scope
// choice, checking what must hold for any input: no crash, a prepared body
// that is JSON pinned to the store's namespace without origin members, and
// a scope that is only ever the default store, this device or none.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/parse.h"
#include "desktop/internal/qm/configs/prepared.h"
#include "desktop/internal/qm/credentials/bodies.h"
#include "desktop/internal/qm/credentials/who.h"

namespace {

namespace credentials = qm::credentials;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A body that was prepared for ns: JSON, metadata.namespace == ns, no origin.
void CheckPinned(const std::string& body, const std::string& ns) {
  auto doc = base::ParseJSON(body, base::ParseOptions{.numbers = base::Numbers::kText});
  Check(doc.has_value() && doc->is_object());
  const nlohmann::json& meta = (*doc)["metadata"];
  Check(meta.is_object() && meta.value("namespace", std::string("?")) == ns);
  Check(!meta.contains("origin") && !meta.contains("origins"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const credentials::Who hub{"hub", "team", "user:ana", "https://hub.example", "c1"};

  for (const credentials::Who& who : {hub, credentials::thisDevice()}) {
    credentials::checkedBody c = credentials::checked(who, input);
    if (c.fail.empty()) {
      CheckPinned(c.body, who.Namespace);
    } else {
      Check(c.body.empty() && c.name.empty());
    }
    qm::configs::preparedBody p = qm::configs::preparedAs(who, input, "v/1", "Cfg");
    if (p.ok) {
      CheckPinned(p.body, p.ns);
      Check(qm::configs::namespaceAllowed(who, p.ns));
    }
  }

  if (auto marked = credentials::markSecretWrite(input, "0123456789abcdef0123456789abcdef")) {
    auto doc = base::ParseJSON(*marked, base::ParseOptions{.numbers = base::Numbers::kText});
    Check(doc.has_value());
    const nlohmann::json& a = (*doc)["metadata"]["annotations"];
    Check(a.is_object() && !a.contains(credentials::secretWriteKey()));
    Check(a.value(credentials::secretWriteIDKey(), std::string()) ==
          "0123456789abcdef0123456789abcdef");
  }

  for (bool denied : {false, true}) {
    qm::devicestatus::Status status;
    if (denied) status.LocalStoreDenied = true;
    credentials::Who got = credentials::pageScope(status, hub, input);
    Check(got == hub || got == credentials::Who{} || (!denied && got == credentials::thisDevice()));
  }
  return 0;
}
