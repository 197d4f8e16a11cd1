#include "korvel/infrastructure/local_models/text_encoder.hpp"

#include <mutex>

#include <fmt/format.h>

#include "korvel/foundation/model_loading.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/infrastructure/local_models/internal/torch_bridge.hpp"
#include "korvel/infrastructure/local_models/internal/torch_models.hpp"

namespace korvel::infrastructure::local_models {

namespace {

std::mutex probe_mutex;
std::function<bool()>& probe() {
  static std::function<bool()> installed;
  return installed;
}

void require_runtime() {
  if (!runtime_available()) {
    throw foundation::ModelLibraryMissingError(
        "the local model runtime is not available: build korvel with libtorch installed "
        "(libtorch-dev) and KORVEL_WITH_TORCH=ON, and keep libkorvel_torch.so beside libkorvel");
  }
}

}  // namespace

bool runtime_available() {
  const std::lock_guard lock(probe_mutex);
  return probe() ? probe()() : internal::torch_available();
}

void set_runtime_probe(std::function<bool()> replacement) {
  const std::lock_guard lock(probe_mutex);
  probe() = std::move(replacement);
}

std::filesystem::path model_folder(const LocalModelSettings& settings, const std::string& name) {
  const std::filesystem::path relative(name);
  bool escapes = name.empty() || relative.is_absolute() || relative.has_root_name();
  for (const auto& part : relative) escapes = escapes || part == "..";
  if (escapes) {
    throw ValueError(fmt::format(
        "model name '{}' must be a relative path inside the models folder, without '..'", name));
  }
  return std::filesystem::path(settings.models_dir) / relative;
}

std::shared_ptr<TextEncoder> load_text_encoder(const std::string& name,
                                               const LocalModelSettings& settings,
                                               std::optional<std::string> device) {
  require_runtime();
  return internal::load_torch_encoder(model_folder(settings, name), settings, std::move(device));
}

std::shared_ptr<PairScorer> load_pair_scorer(const std::string& name,
                                             const LocalModelSettings& settings,
                                             std::optional<std::string> device) {
  require_runtime();
  return internal::load_torch_scorer(model_folder(settings, name), settings, std::move(device));
}

}  // namespace korvel::infrastructure::local_models
