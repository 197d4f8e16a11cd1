// The client side of a SOCKS5 CONNECT (RFC 1928) without authentication: asks a SOCKS5 proxy
// for a tunnel to a host name, which the proxy resolves.
//
//   TcpStream proxy = co_await TcpStream::connect("127.0.0.1", 1080);
//   co_await open_socks5_tunnel(proxy, "example.com", 443);
//   // `proxy` now carries the bytes of the connection to example.com:443
#pragma once

#include <cstdint>
#include <string>

#include "korvel/async/task.hpp"
#include "korvel/infrastructure/web/internal/tcp_stream.hpp"

namespace korvel::infrastructure::web::internal {

// Raises RuntimeError when the proxy asks for authentication, refuses the tunnel or breaks the
// protocol, and for a name longer than 255 bytes.
async::Task<void> open_socks5_tunnel(TcpStream& proxy, std::string host, std::uint16_t port);

}  // namespace korvel::infrastructure::web::internal
