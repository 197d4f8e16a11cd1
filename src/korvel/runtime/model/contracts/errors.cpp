#include "korvel/runtime/model/contracts/errors.hpp"

#include <fmt/format.h>

#include <vector>

#include "korvel/host/extra_options.hpp"

namespace korvel::runtime::model::contracts {

namespace {

// `own` followed by the extra options, after refusing an option named like a parameter.
host::Value merge_details(host::Value own, const host::Value& extra, std::string_view callee) {
  std::vector<std::string_view> parameters = {"message", "code"};
  for (const auto& [key, value] : own.items()) parameters.push_back(key);
  host::check_extra_options(extra, parameters, callee);
  if (extra.is_object()) own.update(extra);
  return own;
}

}  // namespace

ModelRuntimeError::ModelRuntimeError(std::string message, std::string code,
                                     const host::Value& extra)
    : ModelRuntimeError(std::move(message), std::move(code), host::Value::object(), extra,
                        "ModelRuntimeError") {}

ModelRuntimeError::ModelRuntimeError(std::string message, std::string code, host::Value own,
                                     const host::Value& extra, std::string_view callee)
    : KorvelError(std::move(message), std::move(code),
                  merge_details(std::move(own), extra, callee)) {}

ModelSelectionError::ModelSelectionError(std::string message, std::string_view model,
                                         const CapabilityName& capability, const host::Value& extra)
    : ModelRuntimeError(
          std::move(message), "MODEL_SELECTION_ERROR",
          {{"model", errors::cleaned(model)}, {"capability", errors::cleaned(capability.text())}},
          extra, "ModelSelectionError") {}

NoModelAvailableError::NoModelAvailableError(const CapabilityName& capability,
                                             std::int64_t candidates_count,
                                             const host::Value& extra)
    : ModelRuntimeError(fmt::format("No model available for capability {}",
                                    errors::single_quoted(capability.text())),
                        "NO_MODEL_AVAILABLE",
                        {{"capability", errors::cleaned(capability.text())},
                         {"candidates_count", candidates_count}},
                        extra, "NoModelAvailableError") {}

ModelUnavailableError::ModelUnavailableError(std::string_view model, std::string_view provider,
                                             std::string_view reason, const host::Value& extra)
    : ModelRuntimeError(
          fmt::format("Model {} unavailable from provider {}: {}", errors::single_quoted(model),
                      errors::single_quoted(provider), errors::cleaned(reason)),
          "MODEL_UNAVAILABLE",
          {{"model", errors::cleaned(model)},
           {"provider", errors::cleaned(provider)},
           {"reason", errors::cleaned(reason)}},
          extra, "ModelUnavailableError") {}

RequestTransformationError::RequestTransformationError(std::string message,
                                                       std::string_view provider,
                                                       const host::Value& extra)
    : ModelRuntimeError(std::move(message), "REQUEST_TRANSFORMATION_ERROR",
                        {{"provider", errors::cleaned(provider)}}, extra,
                        "RequestTransformationError") {}

ResponseAdaptationError::ResponseAdaptationError(std::string message, std::string_view provider,
                                                 const host::Value& extra)
    : ModelRuntimeError(std::move(message), "RESPONSE_ADAPTATION_ERROR",
                        {{"provider", errors::cleaned(provider)}}, extra,
                        "ResponseAdaptationError") {}

StreamingError::StreamingError(std::string message, std::string_view request_id,
                               const host::Value& extra)
    : ModelRuntimeError(std::move(message), "STREAMING_ERROR",
                        {{"request_id", errors::cleaned(request_id)}}, extra, "StreamingError") {}

}  // namespace korvel::runtime::model::contracts
