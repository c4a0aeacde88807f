// Test support: GoogleTest prints a Doc field by field.
//
// Test-only: included by *_test.cc files, never by the library.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_DOC_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_APIREAD_DOC_TEST_UTIL_H_

#include <ostream>

#include "base/gotext/quote.h"
#include "desktop/internal/qm/apiread/doc.h"

namespace qm::apiread {

inline void PrintTo(const Doc& d, std::ostream* os) {
  *os << "Doc{Stdout: " << base::Quote(d.Stdout) << ", Stderr: " << base::Quote(d.Stderr)
      << ", ExitCode: " << d.ExitCode << ", Reason: " << base::Quote(d.Reason)
      << ", SessionAbsent: " << d.SessionAbsent << ", Cursor: {" << d.Cursor.Revision << ", "
      << base::Quote(d.Cursor.Heads) << "}}";
}

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_DOC_TEST_UTIL_H_
