// The contract a reflection facade offers hosts: reflect on an execution (whole or as a stream)
// and read finished reflections back.
//
//   namespace rt = korvel::runtime::reflection::types;
//   korvel::async::Task<void> review(ReflectionRuntimeInterface& reflection) {
//     rt::ReflectionResultPtr result =
//         co_await reflection.reflect(rt::ReflectionRequest{.execution_id = "run-7"});
//     auto tool_reflections = reflection.list_reflections("run-7", "tool");
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/generator.hpp"
#include "korvel/async/task.hpp"
#include "korvel/runtime/reflection/types/models.hpp"

namespace korvel::runtime::reflection::interfaces {

// Every operation is abstract; each default body, which a derived class may call explicitly,
// answers a value-initialised result (a null result, no chunk, an empty list).
class ReflectionRuntimeInterface {
 public:
  virtual ~ReflectionRuntimeInterface() = default;
  // The finished reflection on `request`.
  virtual async::Task<types::ReflectionResultPtr> reflect(types::ReflectionRequest request) = 0;
  // The chunks of a reflection on `request`, one at a time.
  virtual async::Generator<types::ReflectionChunk> reflect_stream(
      types::ReflectionRequest request) = 0;
  // The reflection with `reflection_id`, or null.
  virtual types::ReflectionResultPtr get_reflection(const std::string& reflection_id) = 0;
  // Finished reflections, of one execution when `execution_id` is given, of the type whose text
  // is `reflection_type` when that is given, cut to `limit` as a list slice `[:limit]` is.
  std::vector<types::ReflectionResultPtr> list_reflections(
      std::optional<std::string> execution_id = std::nullopt,
      std::optional<std::string> reflection_type = std::nullopt, std::int64_t limit = 100) {
    return do_list_reflections(std::move(execution_id), std::move(reflection_type), limit);
  }

 protected:
  virtual std::vector<types::ReflectionResultPtr> do_list_reflections(
      std::optional<std::string> execution_id, std::optional<std::string> reflection_type,
      std::int64_t limit) = 0;
};

}  // namespace korvel::runtime::reflection::interfaces
