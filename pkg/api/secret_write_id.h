// The identifier a secret write is stamped with.
//
// A credential page puts a fresh one under the annotation
// <domain>/secret-write-id of each secret it writes, so that it can tell its
// own write from another writer's when the secret comes back:
//
//   auto id = qm::api::NewSecretWriteID();
//   if (!id) return base::Fail("write the secret", id.error());
//   secret.Metadata.Annotations[qm::api::DomainKey("secret-write-id")] = *id;
//
// Thread-safety: call from any thread.
#ifndef PKG_API_SECRET_WRITE_ID_H_
#define PKG_API_SECRET_WRITE_ID_H_

#include <string>

#include "base/error.h"

namespace qm::api {

// 16 bytes of the system's cryptographic random source as 32 lower-case hex
// digits. Fails only when that source does.
base::Expected<std::string> NewSecretWriteID();

}  // namespace qm::api

#endif  // PKG_API_SECRET_WRITE_ID_H_
