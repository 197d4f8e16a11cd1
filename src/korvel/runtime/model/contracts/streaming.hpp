// The pieces of a streamed model answer and the options of such a stream.
//
// A stream is a sequence of `ModelStreamChunk`s, each adding `delta` to the answer; the chunk that
// ends the stream carries the finish reason and `is_final`. Nothing checks that indexes follow
// each other or that `is_final` agrees with `finish_reason`.
//
//   ModelStreamChunk chunk{.request_id = "r1", .chunk_index = 0, .delta = "Hel"};
//   ModelRequest request{.request_id = "r1", .stream = true,
//                        .stream_options = StreamOptions{.include_usage = false}};
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/cost.hpp"
#include "korvel/runtime/model/contracts/finish_reason.hpp"
#include "korvel/runtime/model/contracts/messages.hpp"
#include "korvel/runtime/model/contracts/usage.hpp"

namespace korvel::runtime::model::contracts {

// Options of a streamed answer.
struct StreamOptions {
  bool include_usage = true;
  bool include_metadata = false;
  std::optional<double> chunk_interval_ms{};
  std::int64_t max_buffer_size = 1000;

  bool operator==(const StreamOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(StreamOptions, (),
                      (include_usage, include_metadata, chunk_interval_ms, max_buffer_size))

// One piece of a streamed answer. `request_id`, `chunk_index` and `delta` are required by meaning.
struct ModelStreamChunk {
  std::string request_id{};
  std::int64_t chunk_index = 0;
  std::string delta{};
  std::optional<MessageRole> role{};
  std::optional<std::vector<ToolCallDelta>> tool_call_deltas{};
  std::optional<std::string> model{};
  std::optional<std::string> provider{};
  std::optional<TokenUsage> usage{};
  std::optional<CostInfo> cost{};
  std::optional<FinishReason> finish_reason{};
  bool is_final = false;
  host::Value metadata = nullptr;  // a map, or null
};
BOOST_DESCRIBE_STRUCT(ModelStreamChunk, (),
                      (request_id, chunk_index, delta, role, tool_call_deltas, model, provider,
                       usage, cost, finish_reason, is_final, metadata))
KORVEL_RECORD_EQUALITY(ModelStreamChunk)

}  // namespace korvel::runtime::model::contracts
