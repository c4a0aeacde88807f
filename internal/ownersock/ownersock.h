// Per-home daemon socket paths and the guarded dial: the whole package behind
// one include.
//
//   #include "internal/ownersock/ownersock.h"
//
//   std::string path = qm::ownersock::SocketPath(home, "local-ops");
//   base::Expected<base::Socket> conn = qm::ownersock::DialContext(ctx, path);
//   if (!conn && base::Is(conn.error(), qm::ownersock::ErrUntrusted)) ...
#ifndef INTERNAL_OWNERSOCK_OWNERSOCK_H_
#define INTERNAL_OWNERSOCK_OWNERSOCK_H_

#include "internal/ownersock/dial.h"         // IWYU pragma: export
#include "internal/ownersock/socket_path.h"  // IWYU pragma: export
#include "internal/ownersock/untrusted.h"    // IWYU pragma: export

#endif  // INTERNAL_OWNERSOCK_OWNERSOCK_H_
