// Feeds raw bytes to the decoders of the daemon's terminal-tree answers and
// to the tree rules that walk decoded rows. For any bytes they must not
// crash; a tree that decodes writes out and reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "base/json/record.h"
#include "internal/termtree/treeaction/treeaction.h"
#include "pkg/api/terminal_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)base::DecodeJSON<qm::api::TerminalTreeSources>(text);
  (void)base::DecodeJSON<qm::api::TerminalTreeActionResult>(text);
  auto tree = base::DecodeJSON<qm::api::TerminalTree>(text);
  if (!tree) return 0;
  auto back = base::DecodeJSON<qm::api::TerminalTree>(base::EncodeJSON(*tree));
  if (!back || !(*back == *tree)) std::abort();

  std::set<std::string> collapsed;
  for (const auto& row : tree->Rows) {
    if (row.Kind == "project") collapsed.insert(row.ID);
  }
  auto seq = [](const qm::api::TerminalTreeRow& row) { return std::int64_t{row.HereCount}; };
  const int n = static_cast<int>(tree->Rows.size());
  for (int at = -1; at <= n && at < 64; ++at) {
    (void)qm::treeaction::StepsAt(tree->Rows, seq, at, collapsed);
  }
  for (const auto& row : tree->Rows) {
    qm::treeaction::MarkUnknown(tree->Rows, row.Namespace, row.Name);
  }
  return 0;
}
