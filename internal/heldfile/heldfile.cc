/*
 * Reads a file by passing the read to RetryWhileHeld as an operation and returning its bytes or
 * its error.
 */
#include "internal/heldfile/heldfile.h"

#include <utility>

#include "base/files/files.h"

namespace qm::heldfile {

base::Expected<> RetryWhileHeld(const std::function<base::Expected<>()>& op) { return op(); }

base::Expected<std::string> ReadFile(const std::string& path) {
  std::string bytes;
  base::Expected<> done = RetryWhileHeld([&]() -> base::Expected<> {
    base::Expected<std::string> read = base::ReadFile(path);
    if (!read) return base::Fail(std::move(read.error()));
    // The operation can report only success or failure, so the content leaves through the captured
    // string.
    bytes = std::move(*read);
    return {};
  });
  if (!done) return base::Fail(std::move(done.error()));
  return bytes;
}

}  // namespace qm::heldfile
