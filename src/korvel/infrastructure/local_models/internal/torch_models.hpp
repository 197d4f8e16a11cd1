// The local models on top of the libtorch bridge: WordPiece in, vectors or logits out.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "korvel/infrastructure/local_models/text_encoder.hpp"

namespace korvel::infrastructure::local_models::internal {

// Both raise as load_text_encoder does.
std::shared_ptr<TextEncoder> load_torch_encoder(const std::filesystem::path& folder,
                                                const LocalModelSettings& settings,
                                                std::optional<std::string> device);
std::shared_ptr<PairScorer> load_torch_scorer(const std::filesystem::path& folder,
                                              const LocalModelSettings& settings,
                                              std::optional<std::string> device);

}  // namespace korvel::infrastructure::local_models::internal
