// The line under a transfer list that names the records left out of it.
#ifndef DESKTOP_INTERNAL_FILES_MORE_SENTENCE_H_
#define DESKTOP_INTERNAL_FILES_MORE_SENTENCE_H_

#include <cstdint>
#include <string>

namespace qm::files {

// Empty for 0 (or less); "1 more file of this transfer is not listed here."
// for 1; "<n> more files of this transfer are not listed here." otherwise.
std::string MoreSentence(std::int64_t count);

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_MORE_SENTENCE_H_
