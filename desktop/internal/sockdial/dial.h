// Dial: the guarded connect to a daemon socket (the owner and folder checks
// of qm::ownersock::DialContext), with the connection as a Conn. Every daemon
// connection of the application is opened through it.
#ifndef DESKTOP_INTERNAL_SOCKDIAL_DIAL_H_
#define DESKTOP_INTERNAL_SOCKDIAL_DIAL_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/sockdial/conn.h"

namespace qm::sockdial {

base::Expected<std::unique_ptr<Conn>> Dial(const base::Context& ctx, const std::string& socket);

}  // namespace qm::sockdial

#endif  // DESKTOP_INTERNAL_SOCKDIAL_DIAL_H_
