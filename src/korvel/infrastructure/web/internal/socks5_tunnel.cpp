#include "korvel/infrastructure/web/internal/socks5_tunnel.hpp"

#include <fmt/format.h>

#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

// Exactly `count` bytes of `from`. Raises RuntimeError when it ends first.
async::Task<std::string> read_exactly(TcpStream& from, std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    std::string chunk = co_await from.read_some(count - bytes.size());
    if (chunk.empty()) throw RuntimeError("the proxy closed the connection");
    bytes += chunk;
  }
  co_return bytes;
}

}  // namespace

async::Task<void> open_socks5_tunnel(TcpStream& proxy, std::string host, std::uint16_t port) {
  if (host.size() > 255) throw RuntimeError("a host name too long for a SOCKS5 proxy");
  co_await proxy.write_all(std::string("\x05\x01\x00", 3));
  const std::string method = co_await read_exactly(proxy, 2);
  if (method != std::string("\x05\x00", 2)) {
    throw RuntimeError("the SOCKS5 proxy wants an authentication this proxy cannot give");
  }
  std::string ask("\x05\x01\x00\x03", 4);
  ask.push_back(static_cast<char>(host.size()));
  ask += host;
  ask.push_back(static_cast<char>(port >> 8));
  ask.push_back(static_cast<char>(port & 0xFF));
  co_await proxy.write_all(std::move(ask));
  const std::string reply = co_await read_exactly(proxy, 5);
  if (reply[0] != '\x05' || reply[1] != '\x00') {
    throw RuntimeError(fmt::format("the SOCKS5 proxy refused the connection (reply {})",
                                   static_cast<int>(static_cast<unsigned char>(reply[1]))));
  }
  // The address the proxy bound: its type says how long it is; the first byte is read already.
  const char type = reply[3];
  const std::size_t rest = type == '\x01'   ? 3 + 2
                           : type == '\x04' ? 15 + 2
                                            : static_cast<unsigned char>(reply[4]) + 2;
  co_await read_exactly(proxy, rest);
}

}  // namespace korvel::infrastructure::web::internal
