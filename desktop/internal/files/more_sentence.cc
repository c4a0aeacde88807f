/*
 * Words the number of records left out of a transfer list, with its own sentence for one.
 */
#include "desktop/internal/files/more_sentence.h"

#include <fmt/format.h>

namespace qm::files {

std::string MoreSentence(std::int64_t count) {
  if (count <= 0) return "";
  if (count == 1) return "1 more file of this transfer is not listed here.";
  return fmt::format("{} more files of this transfer are not listed here.", count);
}

}  // namespace qm::files
