/*
 * Starts from ErrUntrusted's sentence and adds the sentinel and reason as matches.
 */
#include "internal/ownersock/untrusted.h"

namespace qm::ownersock {

base::Error untrustedError(const base::Error& reason) {
  return base::Error(ErrUntrusted.Sentence()).Also(ErrUntrusted).Also(reason);
}

}  // namespace qm::ownersock
