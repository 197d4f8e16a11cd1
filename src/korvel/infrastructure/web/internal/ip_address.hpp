// Reading, classifying and writing IP address literals for the address guard.
//
//   auto ip = read_ip_literal("::ffff:127.0.0.1");   // standard notation only
//   auto legacy = read_legacy_ipv4("0x7f.1");         // numbers-and-dots, as resolvers read hosts
//   is_internal(*ip);                                 // true
//   canonical_text(*ip);                              // "::ffff:7f00:1"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::infrastructure::web::internal {

struct IpAddress {
  bool v6 = false;
  // Network order; an IPv4 address fills the first four bytes.
  std::array<std::uint8_t, 16> bytes{};
  // The IPv6 zone after "%", kept as written.
  std::string zone{};
};

// IPv4 as four decimal parts without leading zeros, or IPv6 in any standard text form (a dotted
// IPv4 tail and a "%zone" suffix included); none otherwise.
std::optional<IpAddress> read_ip_literal(std::string_view text);

// The legacy numbers-and-dots IPv4 notation (octal, hexadecimal, fewer than four parts); none
// when `text` is no such notation.
std::optional<IpAddress> read_legacy_ipv4(std::string_view text);

// The IPv4 address an IPv4-mapped (::ffff:0:0/96) or 6to4 (2002::/16) address carries.
std::optional<IpAddress> embedded_ipv4(const IpAddress& ip);

// Whether the address is loopback (127.0.0.0/8, ::1).
bool is_loopback(const IpAddress& ip);

// Whether the address is private, loopback, link-local, reserved, multicast or unspecified by
// the special-purpose registries, or in the shared address space 100.64.0.0/10.
bool is_internal(const IpAddress& ip);

// Dotted decimal for IPv4; the compressed lower-case form of RFC 5952 for IPv6, with its zone.
std::string canonical_text(const IpAddress& ip);

}  // namespace korvel::infrastructure::web::internal
