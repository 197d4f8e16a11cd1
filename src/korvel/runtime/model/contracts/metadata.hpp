// The catalogue entry of one model.
//
// How the system and the provider name the model, what it can do, its limits, its price, its
// measured speed and descriptive facts. Nothing is validated: flags, capability list and limits
// need not agree. The metadata registry keeps entries shared and updates the two latency
// averages in place.
//
//   auto info = std::make_shared<ModelInfo>(ModelInfo{
//       .name = "claude-3-haiku", .provider = "anthropic",
//       .capabilities = {ModelCapability::CHAT, ModelCapability::TOOL_USE},
//       .supports_tool_calling = true, .context_window = 200000});
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvel/host/record.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/cost.hpp"

namespace korvel::runtime::model::contracts {

// One model of the catalogue. `name` is required by meaning; dates are plain text.
struct ModelInfo {
  std::string name{};
  std::string display_name{};
  std::string version{};
  std::string provider{};
  std::string provider_model_id{};
  std::vector<ModelCapability> capabilities{};
  bool supports_streaming = true;
  bool supports_vision = false;
  bool supports_tool_calling = false;
  bool supports_json_output = false;
  bool supports_structured_output = false;
  bool supports_audio = false;
  bool supports_video = false;
  std::int64_t context_window = 4096;
  std::int64_t max_output_tokens = 4096;
  std::int64_t max_input_images = 0;
  std::int64_t max_input_audio = 0;
  std::optional<ModelPricing> pricing{};
  std::optional<double> avg_latency_ms{};
  std::optional<double> avg_first_token_ms{};
  std::optional<double> tokens_per_second{};
  std::string description{};
  std::optional<std::string> knowledge_cutoff{};
  std::optional<std::string> training_data{};
  std::optional<std::string> release_date{};
  bool deprecated = false;
  std::optional<std::string> deprecation_date{};
  host::Value provider_metadata = nullptr;  // a map, or null
};
BOOST_DESCRIBE_STRUCT(ModelInfo, (),
                      (name, display_name, version, provider, provider_model_id, capabilities,
                       supports_streaming, supports_vision, supports_tool_calling,
                       supports_json_output, supports_structured_output, supports_audio,
                       supports_video, context_window, max_output_tokens, max_input_images,
                       max_input_audio, pricing, avg_latency_ms, avg_first_token_ms,
                       tokens_per_second, description, knowledge_cutoff, training_data,
                       release_date, deprecated, deprecation_date, provider_metadata))
KORVEL_RECORD_EQUALITY(ModelInfo)

}  // namespace korvel::runtime::model::contracts
