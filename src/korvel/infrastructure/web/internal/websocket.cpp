#include "korvel/infrastructure/web/internal/websocket.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/infrastructure/http/url.hpp"
#include "korvel/infrastructure/web/internal/tcp_stream.hpp"

namespace korvel::infrastructure::web::internal {

namespace {

constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;
constexpr unsigned char kPong = 0xA;

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw RuntimeError("no random bytes for a WebSocket key");
  }
  return bytes;
}

[[noreturn]] void fail(const std::string& what) {
  throw RuntimeError(fmt::format("WebSocket: {}", what));
}

struct Frame {
  bool final = false;
  unsigned char opcode = 0;
  std::string payload;
  std::size_t consumed = 0;  // bytes of the buffer the frame takes
};

// The frame at the start of `buffer`, or none while it is incomplete. Raises RuntimeError when
// the message it belongs to (`partial_size` bytes so far) would pass `cap`.
std::optional<Frame> parse_frame(const std::string& buffer, std::size_t partial_size,
                                 std::size_t cap) {
  if (buffer.size() < 2) return std::nullopt;
  const auto byte = [&buffer](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
  Frame frame{.final = (byte(0) & 0x80) != 0, .opcode = static_cast<unsigned char>(byte(0) & 0x0F)};
  const bool masked = (byte(1) & 0x80) != 0;
  std::uint64_t size = byte(1) & 0x7F;
  std::size_t at = 2;
  if (size == 126 || size == 127) {
    const std::size_t width = size == 126 ? 2 : 8;
    if (buffer.size() < at + width) return std::nullopt;
    size = 0;
    for (std::size_t i = 0; i < width; ++i) size = (size << 8) | byte(at + i);
    at += width;
  }
  if (size > cap || partial_size + size > cap) {
    fail(fmt::format("a message is larger than {} bytes", cap));
  }
  const std::size_t mask_at = at;
  if (masked) at += 4;
  if (buffer.size() < at + size) return std::nullopt;
  frame.payload = buffer.substr(at, static_cast<std::size_t>(size));
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] = static_cast<char>(frame.payload[i] ^ buffer[mask_at + i % 4]);
    }
  }
  frame.consumed = at + static_cast<std::size_t>(size);
  return frame;
}

}  // namespace

std::string websocket_accept(std::string_view key) {
  const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return base64(digest.data(), digest.size());
}

struct WebSocket::State {
  TcpStream stream;
  Options options;
  std::string received;  // bytes read but not yet parsed
  std::string partial;   // the fragments of a message so far
  bool in_message = false;
  bool closed = false;

  async::Task<void> write_all(std::string bytes) { co_await stream.write_all(std::move(bytes)); }

  // Reads more bytes into `received`; fails at the end of the stream.
  async::Task<void> read_more() {
    const std::string chunk = co_await stream.read_some(64 * 1024);
    if (chunk.empty()) fail("the connection was closed");
    received += chunk;
  }

  async::Task<void> send_frame(unsigned char opcode, std::string payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    const std::size_t size = payload.size();
    if (size < 126) {
      frame.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(size >> 8));
      frame.push_back(static_cast<char>(size & 0xFF));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF));
      }
    }
    // A client masks every frame, so a proxy cannot be fooled by bytes that look like HTTP.
    const std::string mask = random_bytes(4);
    frame += mask;
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    frame += payload;
    co_await write_all(std::move(frame));
  }
};

WebSocket::WebSocket(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

async::Task<WebSocket> WebSocket::connect(std::string url, Options options) {
  TcpStream through =
      options.socket >= 0 ? TcpStream::adopt(std::exchange(options.socket, -1)) : TcpStream();
  if (!url.starts_with("ws://")) throw ValueError(fmt::format("not a ws:// address: {}", url));
  const http::UrlParts parts = http::parse_url(url);
  const std::string host = parts.hostname().value_or("");
  const int port = parts.port().value_or(80);
  unsigned char numeric[16];
  if (inet_pton(AF_INET, host.c_str(), numeric) != 1 &&
      inet_pton(AF_INET6, host.c_str(), numeric) != 1) {
    throw ValueError(fmt::format("a WebSocket address needs a numeric host: {}", url));
  }
  auto state = std::make_unique<State>();
  state->options = options;
  try {
    state->stream =
        co_await TcpStream::connect(host, static_cast<std::uint16_t>(port), std::move(through));
  } catch (const RuntimeError& error) {
    fail(error.what());
  }

  const std::string raw_key = random_bytes(16);
  const std::string key =
      base64(reinterpret_cast<const unsigned char*>(raw_key.data()), raw_key.size());
  std::string path = parts.path.empty() ? "/" : parts.path;
  if (!parts.query.empty()) path += "?" + parts.query;
  co_await state->write_all(
      fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
                  path, parts.netloc, key));
  std::size_t end = std::string::npos;
  while ((end = state->received.find("\r\n\r\n")) == std::string::npos) {
    if (state->received.size() > kMaxHandshakeBytes) fail("the handshake reply is too long");
    co_await state->read_more();
  }
  const std::string head = state->received.substr(0, end);
  state->received.erase(0, end + 4);
  if (!head.starts_with("HTTP/1.1 101")) {
    fail(fmt::format("the server refused the upgrade: {}", head.substr(0, head.find("\r\n"))));
  }
  bool accepted = false;
  std::size_t line_start = head.find("\r\n");
  while (line_start != std::string::npos) {
    line_start += 2;
    const std::size_t line_end = head.find("\r\n", line_start);
    const std::string line = head.substr(line_start, line_end - line_start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos &&
        korvel::host::unicode::ascii_lower(line.substr(0, colon)) == "sec-websocket-accept") {
      accepted = korvel::host::unicode::strip(line.substr(colon + 1)) == websocket_accept(key);
    }
    line_start = line_end;
  }
  if (!accepted) fail("the server's handshake does not answer our key");
  co_return WebSocket(std::move(state));
}

async::Task<void> WebSocket::send_text(std::string text) {
  if (state_->closed) fail("the connection is closed");
  co_await state_->send_frame(kText, std::move(text));
}

async::Task<std::string> WebSocket::receive() {
  State& state = *state_;
  for (;;) {
    if (state.closed) fail("the connection is closed");
    // A frame leaves the buffer only once it is whole, so a receive cancelled while it waits
    // loses nothing.
    std::optional<Frame> frame =
        parse_frame(state.received, state.partial.size(), state.options.max_message_bytes);
    if (!frame) {
      co_await state.read_more();
      continue;
    }
    state.received.erase(0, frame->consumed);
    switch (frame->opcode) {
      case kPing:
        co_await state.send_frame(kPong, std::move(frame->payload));
        continue;
      case kPong:
        continue;
      case kClose:
        state.closed = true;
        co_await state.send_frame(kClose, frame->payload.substr(0, 2));
        fail("the peer closed the connection");
      case kText:
      case kBinary:
        if (state.in_message) fail("a new message began inside a fragmented one");
        state.in_message = true;
        state.partial = std::move(frame->payload);
        break;
      case kContinuation:
        if (!state.in_message) fail("a continuation frame came without a message");
        state.partial += frame->payload;
        break;
      default:
        fail(fmt::format("unknown frame type {}", static_cast<int>(frame->opcode)));
    }
    if (frame->final) {
      state.in_message = false;
      co_return std::exchange(state.partial, std::string());
    }
  }
}

}  // namespace korvel::infrastructure::web::internal
