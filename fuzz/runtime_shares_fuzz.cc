// Feeds raw bytes to the share-record reader, and checks that a record it
// accepts survives being written again, that its normal form is stable,
// and that the panel folds it without failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/internal/qm/fleet.h"
#include "desktop/internal/qm/runtime_shares.h"
#include "internal/localruntimeshare/localruntimeshare.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace lrs = qm::localruntimeshare;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const base::Expected<lrs::Choice> choice = lrs::Decode(text);
  if (choice) {
    const base::Expected<lrs::Choice> again = lrs::Decode(choice->Encode());
    Check(again && *again == *choice);
    const lrs::Choice n = choice->Normalize(lrs::Standard());
    Check(n.Normalize(lrs::Standard()) == n);
    Check(n.Standard.Flag() != "");
  }
  qm::Workstation row;
  row.Provider = "vz";
  row.shareRecord = text;
  const auto panel = qm::FoldRuntimeShares("darwin", &row, "vz", {});
  Check(panel && panel->Standard->size() == lrs::Standard().size());
  Check(panel->Note.empty() == (text.empty() || choice.has_value()));
  return 0;
}
