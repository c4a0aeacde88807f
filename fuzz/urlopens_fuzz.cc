// Feeds raw bytes to the three URL-open document decoders and folds whatever
// decodes, checking what must hold for any input: no crash, no exception,
// rows that write as JSON, a history of at most 100 rows and one queued row
// per request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/json/record.h"
#include "desktop/internal/qm/urlopens/urlopens.h"

namespace {

namespace urlopens = qm::urlopens;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::Result run;
  run.Output.assign(reinterpret_cast<const char*>(data), size);
  const urlopens::Now now =
      urlopens::Now::Fixed(std::chrono::system_clock::time_point(std::chrono::seconds(1750000000)),
                           std::chrono::hours(-7));

  auto pending = urlopens::decodeURLDocument<urlopens::Pending>(run);
  auto history = urlopens::decodeURLDocument<urlopens::HistoryEntry>(run);
  auto sets = urlopens::decodeURLDocument<qm::api::Object>(run);

  const std::vector<urlopens::Pending> noPending;
  const std::vector<urlopens::HistoryEntry> noHistory;
  const auto& p = pending ? *pending : noPending;
  const auto& h = history ? *history : noHistory;
  std::set<std::string> queued;
  for (const urlopens::Pending& one : p) queued.insert(one.ID);

  const auto queue = urlopens::FoldQueue(p, h, now);
  Check(queue.size() == p.size());
  const auto rows = urlopens::FoldHistory(h, queued, now);
  Check(rows.size() <= 100);
  (void)base::EncodeJSON(queue);
  (void)base::EncodeJSON(rows);
  if (sets) {
    auto [ruleRows, def] = urlopens::FoldRuleSets(*sets);
    Check(ruleRows.size() == sets->size());
    (void)base::EncodeJSON(ruleRows);
    (void)base::EncodeJSON(def);
  }
  return 0;
}
