// Named references to secrets and the store that produces their values.
//
// A reference carries only where to look (`source`) and what to look for (`name`); the value is
// fetched from the store on every call and never kept.
//
//   class EnvStore : public SecretStore {
//     async::Task<std::optional<std::string>> get(std::string source, std::string name) override;
//   };
//   EnvStore store;
//   SecretRef ref{.name = "api_key", .source = "env"};
//   std::optional<std::string> key = co_await ref.resolve(store);
#pragma once

#include <boost/describe.hpp>
#include <optional>
#include <string>

#include "korvel/async/task.hpp"

namespace korvel::runtime {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The value of secret `name` in `source`; each store decides how it reports a missing one
  // (an error of its choice or an absent value).
  virtual async::Task<std::optional<std::string>> get(std::string source, std::string name) = 0;
};

struct SecretRef {
  std::string name{};
  std::string source{};

  // Asks `store` for (source, name) and hands back its answer unchanged; the store's errors pass.
  async::Task<std::optional<std::string>> resolve(SecretStore& store) const;

  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};
BOOST_DESCRIBE_STRUCT(SecretRef, (), (name, source))

}  // namespace korvel::runtime
