// `AddressPolicy`: the say over which network addresses a request may connect to.
//
// The client asks the policy about every address it is about to connect to (each address a name
// resolves to, on every redirect hop) and about the address of every connection it reuses,
// before a request goes out on it. A refusal fails the request with HttpRefusedError; so does a
// check that raises, the raised error its `cause()`. With a proxy, the address asked about is the
// proxy's. The default (no policy) allows every address.
//
//   class LoopbackOnly : public AddressPolicy {
//    protected:
//     bool check(const ConnectAddress& to) const override { return to.ip == "127.0.0.1"; }
//   };
//   co_await client.request({.url = url, .address_policy = std::make_shared<LoopbackOnly>()});
#pragma once

#include <cstdint>
#include <string>

#include "korvel/host/record.hpp"

namespace korvel::infrastructure::http {

// An address the client is about to use: the numeric IP text ("127.0.0.1", "::1") and the port.
struct ConnectAddress {
  std::string ip{};
  std::uint16_t port = 0;

  bool operator==(const ConnectAddress&) const = default;
};
BOOST_DESCRIBE_STRUCT(ConnectAddress, (), (ip, port))

class AddressPolicy {
 public:
  virtual ~AddressPolicy() = default;

  // Whether a connection to `to` may be used. Called on the loop thread; must not block.
  bool allows(const ConnectAddress& to) const { return check(to); }

 protected:
  virtual bool check(const ConnectAddress& to) const = 0;
};

}  // namespace korvel::infrastructure::http
