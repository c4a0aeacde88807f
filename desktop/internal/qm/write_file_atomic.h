// Saving the application's own files in one step, readable by this user
// only: preference files, the device preferences, the error log.
//
//   if (auto ok = qm::WriteFileAtomic(qm::Home() + "/desktop-tour.json", R"({"seen":true})");
//       !ok) {
//     return base::Fail("couldn't remember the tour", ok.error());
//   }
//
// Readers see the old content or the new, never a mix; missing folders on the
// way are created. The function is also handed around as a value (to the
// error-log store), hence its plain signature.
//
// Thread-safety: may be called from any thread; two writers of one path each
// replace it whole, the later one winning.
#ifndef DESKTOP_INTERNAL_QM_WRITE_FILE_ATOMIC_H_
#define DESKTOP_INTERNAL_QM_WRITE_FILE_ATOMIC_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

// Replaces the file at path with bytes, mode 0600, creating missing parent
// folders with mode 0700 (less the umask).
base::Expected<> WriteFileAtomic(const std::string& path, std::string_view bytes);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_WRITE_FILE_ATOMIC_H_
