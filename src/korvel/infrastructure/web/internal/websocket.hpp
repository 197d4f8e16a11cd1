// A small WebSocket client (RFC 6455) on a non-blocking socket of the event loop: the opening
// handshake, masked frames out, fragmented messages in, pings answered, a closing handshake and a
// cap on the size of a message. It speaks plain ws:// to a numeric address, which is all a local
// browser's control channel needs.
//
//   WebSocket socket = co_await WebSocket::connect("ws://127.0.0.1:9222/session");
//   co_await socket.send_text(R"({"id":1,"method":"session.status","params":{}})");
//   std::string reply = co_await socket.receive();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvel/async/task.hpp"

namespace korvel::infrastructure::web::internal {

// The Sec-WebSocket-Accept a server answers to the client's Sec-WebSocket-Key `key`.
std::string websocket_accept(std::string_view key);

class WebSocket {
 public:
  struct Options {
    // The largest message accepted; a larger one fails the receive.
    std::size_t max_message_bytes = 64 * 1024 * 1024;
    // A socket not yet connected to connect through (taken over), for a peer in another network;
    // -1: a new one.
    int socket = -1;
  };

  // Opens the connection and completes the handshake. Raises ValueError for an address that is
  // not ws:// with a numeric host, RuntimeError when the connection or handshake fails.
  static async::Task<WebSocket> connect(std::string url, Options options);

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  async::Task<void> send_text(std::string text);
  // The next text message, answering pings meanwhile. Raises RuntimeError when the peer closes
  // the connection or breaks the protocol.
  async::Task<std::string> receive();

 private:
  struct State;
  explicit WebSocket(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace korvel::infrastructure::web::internal
