// Random identifiers and content digests.
//
// Ids are random version-4 UUIDs drawn from OpenSSL's cryptographically secure generator, so
// they are safe to use as unguessable tokens; version-5 UUIDs name a thing stably, the same name
// always giving the same id. Digests are SHA-256 in lower-case hex.
//
//   std::string id = korvel::uuid4();              // "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b"
//   std::string stable = korvel::uuid5(ns, "m1");  // same namespace and name: same id
//   std::string key = korvel::sha256_hex(content);  // 64 hex digits
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::host {

// A random version-4 UUID in its 36-character text form (lower-case hex, hyphens at 8-4-4-4-12).
// Raises RuntimeError if the secure generator fails.
std::string uuid4();

// The same kind of UUID as 32 lower-case hex digits without hyphens.
std::string uuid4_hex();

// The name-based version-5 UUID (SHA-1 over the namespace's 16 bytes, then `name`) in its
// 36-character text form. `namespace_uuid` is a UUID in that text form (hex digits of either
// case); ValueError otherwise. Raises RuntimeError if OpenSSL fails.
std::string uuid5(std::string_view namespace_uuid, std::string_view name);

// The SHA-256 digest of `data` as 64 lower-case hex digits. Raises RuntimeError if OpenSSL fails.
std::string sha256_hex(std::string_view data);

// The raw 32-byte SHA-256 digest of `data`. Never raises: it hashes on the stack.
std::array<std::uint8_t, 32> sha256_digest(std::string_view data);

// `count` bytes from the secure generator. Raises RuntimeError if it fails.
std::vector<std::uint8_t> random_bytes(std::size_t count);

}  // namespace korvel::host

namespace korvel {
using host::random_bytes;
using host::sha256_digest;
using host::sha256_hex;
using host::uuid4;
using host::uuid4_hex;
using host::uuid5;
}  // namespace korvel
