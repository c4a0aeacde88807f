// Feeds the daemon's words to the live fleet rows: the input is split into
// lines, the first one a list answer, the others watch frames (as the data
// of server-sent events) or, for a line starting with "!", a step of the
// fleet loop (a new load, a list answer, a stopped watch). For any bytes
// nothing may crash or throw, and the rows must stay one per identity, in
// an order that names each of them once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/fleetwatch/identity.h"
#include "desktop/internal/bridge/fleetwatch/kind.h"
#include "desktop/internal/bridge/fleetwatch/resource.h"
#include "pkg/api/watch_event.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckRows(const qm::fleetwatch::Resource& res) {
  std::set<qm::fleetwatch::Identity> seen;
  const std::vector<qm::api::Object> rows = res.Snapshot();
  Check(rows.size() == res.size());
  for (const qm::api::Object& o : rows) {
    const qm::fleetwatch::Identity k = qm::fleetwatch::key(o);
    Check(seen.insert(k).second);
    Check(res.Find(k) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const qm::fleetwatch::Kind kind(data[0] % qm::fleetwatch::KindCount);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  qm::fleetwatch::Resource res;
  std::uint64_t ticket = res.Begin();
  qm::Result list;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (i == 0 || (!line.empty() && line[0] == '!')) {
      const std::string_view body = i == 0 ? line : line.substr(1);
      if (body == "begin") {
        ticket = res.Begin();
      } else if (body == "stop") {
        res.Stop();
      } else if (body == "reset") {
        res.ResetScope();
      } else {
        list.Output = std::string(body);
        const auto finished = res.Finish(kind, ticket, list, {});
        // An answer that does not decode must leave the previous rows.
        if (finished.current && !finished.result.OK()) Check(!res.Loading());
      }
    } else if (auto frame = base::DecodeJSON<qm::api::WatchEvent>(line)) {
      res.Accept(kind, *frame);
    }
    CheckRows(res);
    (void)res.Project(kind);
  }
  return 0;
}
