// A non-blocking TCP socket on the event loop: a listener on loopback, accepted and outgoing
// connections, and reads and writes that wait for readiness instead of blocking the loop thread.
//
//   TcpStream listener = TcpStream::listen_on_loopback();
//   TcpStream client = co_await listener.accept();
//   std::string bytes = co_await client.read_some(64 * 1024);  // empty at the end of the stream
//   co_await client.write_all("HTTP/1.1 200 OK\r\n\r\n");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::web::internal {

class TcpStream {
 public:
  TcpStream() noexcept = default;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Takes over the socket `fd` (a listener, or one not yet connected), which must not block.
  static TcpStream adopt(int fd) noexcept { return TcpStream(fd); }
  // Gives up the socket, which the caller owns from then on.
  int release() noexcept { return std::exchange(fd_, -1); }
  // A listener on 127.0.0.1 with a port the system picks. Raises RuntimeError when none can be
  // opened.
  static TcpStream listen_on_loopback();
  // Connects to the numeric address `ip` ("127.0.0.1", "::1") on `port`, through `socket` when it
  // is open (one made in another network reaches that network's addresses). Raises ValueError
  // for an address that is not numeric, RuntimeError when the connection fails.
  static async::Task<TcpStream> connect(std::string ip, std::uint16_t port, TcpStream socket);
  static async::Task<TcpStream> connect(std::string ip, std::uint16_t port);

  // The next connection of a listener. Waits without holding virtual time: a listener may wait
  // for ever. Raises RuntimeError when the listener fails.
  async::Task<TcpStream> accept();
  // Up to `most` bytes, as soon as some have come; empty at the end of the stream. Raises
  // RuntimeError when the connection fails.
  async::Task<std::string> read_some(std::size_t most);
  // Raises RuntimeError when the connection fails.
  async::Task<void> write_all(std::string bytes);
  // Tells the peer nothing more will be written.
  void shutdown_write() noexcept;

  // The local port (of a listener: the one it listens on).
  std::uint16_t local_port() const;
  bool is_open() const noexcept { return fd_ >= 0; }

 private:
  explicit TcpStream(int fd) noexcept : fd_(fd) {}

  int fd_ = -1;
};

}  // namespace korvel::infrastructure::web::internal
