#include "korvel/infrastructure/web/internal/websocket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "korvel/async/run.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::web::internal {
namespace {

// One connection's server side, on loopback, written byte by byte as the protocol lays it out.
class RawServer {
 public:
  // `script` runs on the server's thread once the handshake is answered (with `accept` when
  // given, else the right answer).
  explicit RawServer(std::function<void(RawServer&)> script, std::string accept = {})
      : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 1);
    thread_ = std::thread([this, script = std::move(script), accept = std::move(accept)] {
      fd_ = ::accept(listener_, nullptr, nullptr);
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) request += read(1);
      const std::size_t at = request.find("Sec-WebSocket-Key: ") + 19;
      const std::string key = request.substr(at, request.find("\r\n", at) - at);
      write(
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          (accept.empty() ? websocket_accept(key) : accept) + "\r\n\r\n");
      script(*this);
    });
  }
  ~RawServer() {
    thread_.join();
    ::close(fd_);
    ::close(listener_);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/session"; }

  void frame(unsigned char first, const std::string& payload) {
    std::string head(1, static_cast<char>(first));
    head.push_back(static_cast<char>(payload.size()));
    write(head + payload);
  }
  // A frame of the client's: its opcode and unmasked payload.
  std::pair<int, std::string> client_frame() {
    const std::string head = read(2);
    EXPECT_TRUE(head[1] & 0x80) << "client frames are masked";
    const std::string mask = read(4);
    std::string payload = read(head[1] & 0x7F);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    return {head[0] & 0x0F, payload};
  }
  void write(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  std::string read(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::recv(fd_, bytes.data() + got, count - got, 0);
      if (n <= 0) return bytes.substr(0, got);
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  int listener_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

async::Task<void> converse(std::string url) {
  WebSocket socket = co_await WebSocket::connect(url, {.max_message_bytes = 10});
  EXPECT_EQ(co_await socket.receive(), "Hello");
  co_await socket.send_text("reply");
  EXPECT_THROW(co_await socket.receive(), RuntimeError) << "over the size cap";
}

TEST(WebSocket, AcceptAnswersTheKeyAsTheStandardShows) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocket, ReassemblesFragmentsAnswersPingsAndCapsMessages) {
  RawServer server([](RawServer& s) {
    s.frame(0x89, "p1");   // ping before the message
    s.frame(0x01, "Hel");  // text, more to come
    s.frame(0x89, "p2");   // ping between fragments
    s.frame(0x80, "lo");   // final continuation
    EXPECT_EQ(s.client_frame(), std::make_pair(0xA, std::string("p1")));
    EXPECT_EQ(s.client_frame(), std::make_pair(0xA, std::string("p2")));
    EXPECT_EQ(s.client_frame(), std::make_pair(0x1, std::string("reply")));
    s.frame(0x81, "eleven byte");
  });
  async::run(converse(server.url()));
}

async::Task<void> closed_by_peer(std::string url) {
  WebSocket socket = co_await WebSocket::connect(url, {});
  EXPECT_THROW(co_await socket.receive(), RuntimeError);
  EXPECT_THROW(co_await socket.send_text("late"), RuntimeError);
}

TEST(WebSocket, PeerCloseIsAnsweredAndEndsTheConnection) {
  RawServer server([](RawServer& s) {
    s.frame(0x88, std::string("\x03\xe8", 2));
    EXPECT_EQ(s.client_frame(), std::make_pair(0x8, std::string("\x03\xe8", 2)));
  });
  async::run(closed_by_peer(server.url()));
}

TEST(WebSocket, RefusesAServerThatDoesNotAnswerTheKey) {
  RawServer server([](RawServer&) {}, "bm90IHRoZSBhbnN3ZXI=");
  EXPECT_THROW(async::run(WebSocket::connect(server.url(), {})), RuntimeError);
  EXPECT_THROW(async::run(WebSocket::connect("ws://localhost:1/", {})), ValueError);
}

}  // namespace
}  // namespace korvel::infrastructure::web::internal
