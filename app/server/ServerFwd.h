#pragma once

// The server session's names for headers that use them without their
// definitions.

namespace vesk::app::server {
class ServerSession;
struct ServerTrust;
} // namespace vesk::app::server
