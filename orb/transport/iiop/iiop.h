// GIOP 1.2 over TCP, the runtime's network transport (client side only).
#pragma once

#include <memory>
#include <string>

#include "orb/transport/transport.h"

namespace CORBA {
namespace iiop {

// The transport of one endpoint; made on first use and, handed out bare,
// kept for the process.
Transport* endpoint(const std::string& host, UShort port);
// The same, kept only while something holds it.
std::shared_ptr<Transport> hold(const std::string& host, UShort port);

// Closes every endpoint's idle connections, so that each endpoint's next call
// connects afresh (a fuzz target starts each input from the same state).
void dropIdleConnections();

}  // namespace iiop
}  // namespace CORBA
