// The contract of a service that turns texts into vectors.
//
// An older, list-at-a-time embedding contract for deployments and plugins. The embedders the
// knowledge runtime drives follow a different contract of the same name (one text per `embed`,
// lists through `batch`); an object registered as "EmbeddingProvider" for the knowledge runtime
// must offer that one.
//
//   class MyEmbedder : public korvel::interfaces::ai::EmbeddingProvider {
//    public:
//     async::Task<std::vector<std::vector<double>>> embed(std::vector<std::string> texts) override;
//     std::int64_t dimension() const override { return 384; }
//   };
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"

namespace korvel::interfaces::ai {

class EmbeddingProvider {
 public:
  virtual ~EmbeddingProvider() = default;

  // One vector per text.
  virtual async::Task<std::vector<std::vector<double>>> embed(std::vector<std::string> texts) = 0;
  // The length of the vectors.
  virtual std::int64_t dimension() const = 0;
};

}  // namespace korvel::interfaces::ai
