#include "korvel/infrastructure/web/internal/ip_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace korvel::infrastructure::web::internal {

namespace {

struct Network {
  std::array<std::uint8_t, 16> prefix;
  int length;
};

bool contains(const Network& network, const std::array<std::uint8_t, 16>& bytes) {
  int bits = network.length;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((bytes[i] & mask) != (network.prefix[i] & mask)) return false;
  }
  return true;
}

bool in_any(const auto& networks, const std::array<std::uint8_t, 16>& bytes) {
  return std::any_of(std::begin(networks), std::end(networks),
                     [&](const Network& n) { return contains(n, bytes); });
}

Network v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int length) {
  return {{a, b, c, d}, length};
}

Network v6(std::uint16_t h0, std::uint16_t h1, std::uint16_t h2, int length) {
  return {{static_cast<std::uint8_t>(h0 >> 8), static_cast<std::uint8_t>(h0),
           static_cast<std::uint8_t>(h1 >> 8), static_cast<std::uint8_t>(h1),
           static_cast<std::uint8_t>(h2 >> 8), static_cast<std::uint8_t>(h2)},
          length};
}

// IPv4 blocks that are not globally reachable (IANA special-purpose registry), multicast,
// reserved, and the shared address space.
const Network kInternalV4[] = {
    v4(0, 0, 0, 0, 8),      v4(10, 0, 0, 0, 8),    v4(100, 64, 0, 0, 10),   v4(127, 0, 0, 0, 8),
    v4(169, 254, 0, 0, 16), v4(172, 16, 0, 0, 12), v4(192, 0, 0, 0, 24),    v4(192, 0, 2, 0, 24),
    v4(192, 168, 0, 0, 16), v4(198, 18, 0, 0, 15), v4(198, 51, 100, 0, 24), v4(203, 0, 113, 0, 24),
    v4(224, 0, 0, 0, 4),    v4(240, 0, 0, 0, 4),
};
// Globally reachable exceptions inside the blocks above.
const Network kPublicV4[] = {v4(192, 0, 0, 9, 32), v4(192, 0, 0, 10, 32)};

// IPv6 blocks that are not globally reachable, the blocks the address-space registry reserves
// (::/8 holds the loopback, unspecified, IPv4-compatible, mapped and NAT64 forms), and multicast.
const Network kInternalV6[] = {
    v6(0x0000, 0, 0, 8),       v6(0x0064, 0xff9b, 0x0001, 48),
    v6(0x0100, 0, 0, 8),       v6(0x0200, 0, 0, 7),
    v6(0x0400, 0, 0, 6),       v6(0x0800, 0, 0, 5),
    v6(0x1000, 0, 0, 4),       v6(0x2001, 0, 0, 23),
    v6(0x2001, 0x0db8, 0, 32), v6(0x2002, 0, 0, 16),
    v6(0x3fff, 0, 0, 20),      v6(0x4000, 0, 0, 3),
    v6(0x6000, 0, 0, 3),       v6(0x8000, 0, 0, 3),
    v6(0xa000, 0, 0, 3),       v6(0xc000, 0, 0, 3),
    v6(0xe000, 0, 0, 4),       v6(0xf000, 0, 0, 5),
    v6(0xf800, 0, 0, 6),       v6(0xfc00, 0, 0, 7),
    v6(0xfe00, 0, 0, 9),       v6(0xfe80, 0, 0, 10),
    v6(0xfec0, 0, 0, 10),      v6(0xff00, 0, 0, 8),
};
// Globally reachable exceptions inside 2001::/23 (Teredo 2001::/32 is not one of them).
const Network kPublicV6[] = {
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128},
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128},
    v6(0x2001, 0x0003, 0, 32),
    v6(0x2001, 0x0004, 0x0112, 48),
    v6(0x2001, 0x0020, 0, 28),
    v6(0x2001, 0x0030, 0, 28),
};

// `read` of `text` as a C string, copied to the stack when it is short, as host names are.
template <class Read>
auto with_c_string(std::string_view text, Read read) {
  char buffer[128];
  if (text.size() >= sizeof buffer) return read(std::string(text).c_str());
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return read(static_cast<const char*>(buffer));
}

IpAddress from_v4(const void* bytes) {
  IpAddress ip;
  std::memcpy(ip.bytes.data(), bytes, 4);
  return ip;
}

}  // namespace

std::optional<IpAddress> read_ip_literal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.find(':') == std::string_view::npos) {
    in_addr address{};
    const auto read = [&address](const char* c) { return inet_pton(AF_INET, c, &address); };
    if (with_c_string(text, read) != 1) return std::nullopt;
    return from_v4(&address);
  }
  IpAddress ip{.v6 = true};
  std::string_view body = text;
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    ip.zone = std::string(text.substr(percent + 1));
    if (ip.zone.empty() || ip.zone.find('%') != std::string::npos) return std::nullopt;
    body = text.substr(0, percent);
  }
  in6_addr address{};
  const auto read = [&address](const char* c) { return inet_pton(AF_INET6, c, &address); };
  if (with_c_string(body, read) != 1) return std::nullopt;
  std::memcpy(ip.bytes.data(), &address, 16);
  return ip;
}

std::optional<IpAddress> read_legacy_ipv4(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  in_addr address{};
  if (with_c_string(text, [&address](const char* c) { return inet_aton(c, &address); }) == 0) {
    return std::nullopt;
  }
  return from_v4(&address);
}

std::optional<IpAddress> embedded_ipv4(const IpAddress& ip) {
  if (!ip.v6) return std::nullopt;
  const auto& b = ip.bytes;
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) &&
                      b[10] == 0xff && b[11] == 0xff;
  if (mapped) return from_v4(&b[12]);
  if (b[0] == 0x20 && b[1] == 0x02) return from_v4(&b[2]);
  return std::nullopt;
}

bool is_loopback(const IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kLoopback;
}

bool is_internal(const IpAddress& ip) {
  if (!ip.v6) return in_any(kInternalV4, ip.bytes) && !in_any(kPublicV4, ip.bytes);
  return in_any(kInternalV6, ip.bytes) && !in_any(kPublicV6, ip.bytes);
}

std::string canonical_text(const IpAddress& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  std::array<unsigned, 8> hextets{};
  for (std::size_t i = 0; i < 8; ++i) hextets[i] = (b[2 * i] << 8) | b[2 * i + 1];
  // The longest run of two or more zero groups (the first of equal runs) becomes "::".
  int best_start = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (hextets[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && hextets[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += fmt::format("{:x}", hextets[i]);
  }
  if (!ip.zone.empty()) out += "%" + ip.zone;
  return out;
}

}  // namespace korvel::infrastructure::web::internal
