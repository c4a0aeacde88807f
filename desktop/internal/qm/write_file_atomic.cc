#include "desktop/internal/qm/write_file_atomic.h"

#include "base/files/atomic_write.h"

namespace qm {

base::Expected<> WriteFileAtomic(const std::string& path, std::string_view bytes) {
  // Preferences and logs say what the user did; nobody else needs to read them.
  return base::WriteFileAtomic(path, bytes, 0600);
}

}  // namespace qm
