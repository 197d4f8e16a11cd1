// Loading an optional local model that the caller can live without.
//
// The builder is tried on its default device first and, when that fails for any reason but a
// missing library, once more on the CPU. When no model can be had, a warning is logged on the
// logger "korvel.foundation.model_loading" and a null model is returned instead of an error.
//
//   auto model = load_optional_model(
//       [&](const ModelLoadOptions& options) -> std::shared_ptr<CrossEncoder> {
//         if (!runtime_installed()) throw ModelLibraryMissingError("no inference runtime");
//         return std::make_shared<CrossEncoder>(name, options.device.value_or("auto"));
//       },
//       "cross-encoder " + name);
//   if (!model) { /* fall back to keyword scoring */ }
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "korvel/host/errors.hpp"

namespace korvel::foundation {

// What a builder raises when a library its model needs is not installed; no CPU attempt follows.
KORVEL_DECLARE_ERROR(ModelLibraryMissingError, ImportError);

// The options a builder is called with: no device (its default) first, then "cpu".
struct ModelLoadOptions {
  std::optional<std::string> device{};
};

inline constexpr std::string_view CPU_DEVICE = "cpu";

namespace internal {
void warn_model_unavailable(std::string_view what, const std::exception& error);
void warn_retrying_on_cpu(std::string_view what, const std::exception& error);
void warn_cpu_failed(std::string_view what, const std::exception& error);
}  // namespace internal

// The model `build` returns (a nullable handle such as `std::shared_ptr`), or null when it could
// not be loaded. Any ImportError from the first call (ModelLibraryMissingError included) gives a
// warning and null at once; any other ordinary error gives a warning and a second call with
// `device` "cpu", whose failure gives a last warning and null. Synchronous and blocking: call it
// from a worker thread when the loop must not wait. `what` labels the model in the messages.
template <class Build>
std::invoke_result_t<Build&, const ModelLoadOptions&> load_optional_model(Build&& build,
                                                                          std::string_view what) {
  using Model = std::invoke_result_t<Build&, const ModelLoadOptions&>;
  try {
    return build(ModelLoadOptions{});
  } catch (const ImportError& error) {
    internal::warn_model_unavailable(what, error);
    return Model{};
  } catch (const std::exception& error) {
    internal::warn_retrying_on_cpu(what, error);
  }
  try {
    return build(ModelLoadOptions{.device = std::string(CPU_DEVICE)});
  } catch (const std::exception& error) {
    internal::warn_cpu_failed(what, error);
    return Model{};
  }
}

}  // namespace korvel::foundation
