// A pluggable embedding provider brought by a library user, the result of one batch, and a
// registry that keeps providers by name with the first one registered as the default.
//
// The knowledge pipelines embed through `embedding::EmbeddingProvider`; this contract is for
// code that brings its own providers and wants them found by name.
//
//   EmbeddingRegistry registry;
//   registry.register_(std::make_shared<MyEmbedder>());      // name() "mine"
//   auto provider = registry.get("mine");                    // KeyError when absent
//   EmbeddingResult result = co_await provider->embed({"tea", "cup"});
//   registry.default_();                                     // the first registered, or null
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"
#include "korvel/host/ordered_map.hpp"
#include "korvel/host/record.hpp"

namespace korvel::runtime::knowledge::contracts {

// The vectors of one batch; immutable once built. Nothing checks that each vector has
// `dimensions` entries.
struct EmbeddingResult {
  const std::vector<std::vector<double>> vectors{};
  const std::string model{};
  const std::int64_t dimensions = 0;
  const std::int64_t tokens_used = 0;
  bool operator==(const EmbeddingResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(EmbeddingResult, (), (vectors, model, dimensions, tokens_used))

class EmbeddingContract {
 public:
  virtual ~EmbeddingContract() = default;
  // The name a registry keeps the provider under.
  virtual std::string name() const = 0;
  // The length of the vectors this provider produces.
  virtual std::int64_t dimensions() const = 0;
  virtual async::Task<EmbeddingResult> embed(std::vector<std::string> texts) = 0;
  virtual async::Task<std::vector<double>> embed_single(std::string text) = 0;
};

// Providers by name, in first-registration order. Not thread-safe: used on the loop thread.
class EmbeddingRegistry {
 public:
  // Files `provider` under its name, read once now; a name already present keeps its place and
  // gets the new provider. TypeError "provider must not be null".
  void register_(std::shared_ptr<EmbeddingContract> provider);
  // KeyError "Embedding provider not found: <name>" when absent.
  std::shared_ptr<EmbeddingContract> get(const std::string& name) const;
  // A copy of the registry's map (the providers themselves are shared).
  host::OrderedMap<std::string, std::shared_ptr<EmbeddingContract>> all() const {
    return providers_;
  }
  // The provider under the first-registered name; null when the registry is empty.
  std::shared_ptr<EmbeddingContract> default_() const;

 private:
  host::OrderedMap<std::string, std::shared_ptr<EmbeddingContract>> providers_{};
};

}  // namespace korvel::runtime::knowledge::contracts
