/*
 * Makes write IDs by passing RandomHex's result, or its error, straight through.
 */
#include "pkg/api/secret_write_id.h"

#include "base/crypto/random.h"

namespace qm::api {

base::Expected<std::string> NewSecretWriteID() { return base::RandomHex(16); }

}  // namespace qm::api
