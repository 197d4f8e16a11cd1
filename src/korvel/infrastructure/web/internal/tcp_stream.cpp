#include "korvel/infrastructure/web/internal/tcp_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "korvel/async/readiness.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw RuntimeError(fmt::format("{}: {}", what, std::strerror(error)));
}

}  // namespace

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

TcpStream TcpStream::listen_on_loopback() {
  TcpStream listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.is_open()) fail("no socket for a listener", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot bind a listener on 127.0.0.1", errno);
  }
  if (::listen(listener.fd_, SOMAXCONN) != 0) fail("cannot listen on 127.0.0.1", errno);
  return listener;
}

async::Task<TcpStream> TcpStream::connect(std::string ip, std::uint16_t port) {
  return connect(std::move(ip), port, TcpStream());
}

async::Task<TcpStream> TcpStream::connect(std::string ip, std::uint16_t port, TcpStream socket) {
  sockaddr_storage address{};
  socklen_t address_size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address_size = sizeof *v4;
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address_size = sizeof *v6;
  } else {
    throw ValueError(fmt::format("not a numeric address: {}", ip));
  }
  TcpStream stream =
      socket.is_open()
          ? std::move(socket)
          : TcpStream(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!stream.is_open()) fail("no socket", errno);
  const std::string target = ip.find(':') != std::string::npos ? fmt::format("[{}]:{}", ip, port)
                                                               : fmt::format("{}:{}", ip, port);
  if (::connect(stream.fd_, reinterpret_cast<const sockaddr*>(&address), address_size) != 0) {
    if (errno != EINPROGRESS) fail("cannot connect to " + target, errno);
    co_await async::wait_writable(stream.fd_);
    int error = 0;
    socklen_t error_size = sizeof error;
    ::getsockopt(stream.fd_, SOL_SOCKET, SO_ERROR, &error, &error_size);
    if (error != 0) fail("cannot connect to " + target, error);
  }
  co_return stream;
}

async::Task<TcpStream> TcpStream::accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) co_return TcpStream(fd);
    // A connection the peer gave up before it was taken is no failure of the listener.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("accepting a connection failed", errno);
    co_await async::wait_readable(fd_, {.holds_virtual_time = false});
  }
}

async::Task<std::string> TcpStream::read_some(std::size_t most) {
  std::string bytes(most, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (n >= 0) {
      bytes.resize(static_cast<std::size_t>(n));
      co_return bytes;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      co_await async::wait_readable(fd_);
    } else if (errno != EINTR) {
      fail("receiving failed", errno);
    }
  }
}

async::Task<void> TcpStream::write_all(std::string bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      co_await async::wait_writable(fd_);
    } else if (n < 0 && errno != EINTR) {
      fail("sending failed", errno);
    }
  }
}

void TcpStream::shutdown_write() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::uint16_t TcpStream::local_port() const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("cannot read a socket's address", errno);
  }
  return address.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace korvel::infrastructure::web::internal
