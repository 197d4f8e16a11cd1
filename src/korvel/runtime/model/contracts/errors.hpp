// Errors of model calls.
//
// `ModelRuntimeError` is the root of the family and a `KorvelError`; each subclass fixes its code,
// keeps its own arguments in `details` (in parameter order, also when they have their default)
// and appends the caller's extra named options after them. An extra option may not reuse the name
// of a parameter (`message`, `code` or one of the class's own): that is refused with a TypeError
// and no error object is made.
//
//   throw NoModelAvailableError(ModelCapability::CHAT, /*candidates_count=*/3);
//   // "No model available for capability 'chat'", code "NO_MODEL_AVAILABLE",
//   // details {"capability": "chat", "candidates_count": 3}
//   throw StreamingError("stream broke", "req-1", {{"chunk", 7}});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/errors/base.hpp"
#include "korvel/host/value.hpp"
#include "korvel/runtime/model/contracts/capability.hpp"

namespace korvel::runtime::model::contracts {

// Root of the model-call errors. `details` holds only the extra named options.
class ModelRuntimeError : public errors::KorvelError {
 public:
  explicit ModelRuntimeError(std::string message, std::string code = "MODEL_RUNTIME_ERROR",
                             const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "ModelRuntimeError"; }

 protected:
  // For subclasses: `own` holds the subclass's arguments in order; `extra` is checked against
  // `message`, `code` and the names in `own`, then appended.
  ModelRuntimeError(std::string message, std::string code, host::Value own,
                    const host::Value& extra, std::string_view callee);
};

// Choosing a model failed. Code "MODEL_SELECTION_ERROR", details {model, capability, ...}.
class ModelSelectionError : public ModelRuntimeError {
 public:
  explicit ModelSelectionError(std::string message, std::string_view model = "",
                               const CapabilityName& capability = {},
                               const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "ModelSelectionError"; }
};

// No candidate passed the constraints for `capability`. Message "No model available for
// capability '<capability>'", code "NO_MODEL_AVAILABLE", details {capability, candidates_count,
// ...}.
class NoModelAvailableError : public ModelRuntimeError {
 public:
  explicit NoModelAvailableError(const CapabilityName& capability,
                                 std::int64_t candidates_count = 0,
                                 const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "NoModelAvailableError"; }
};

// `model` cannot be served by `provider`. Message "Model '<model>' unavailable from provider
// '<provider>': <reason>" (the separator stays when the reason is empty), code
// "MODEL_UNAVAILABLE", details {model, provider, reason, ...}.
class ModelUnavailableError : public ModelRuntimeError {
 public:
  ModelUnavailableError(std::string_view model, std::string_view provider,
                        std::string_view reason = "", const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "ModelUnavailableError"; }
};

// A request could not be turned into a provider call. Code "REQUEST_TRANSFORMATION_ERROR",
// details {provider, ...}.
class RequestTransformationError : public ModelRuntimeError {
 public:
  explicit RequestTransformationError(std::string message, std::string_view provider = "",
                                      const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "RequestTransformationError"; }
};

// A provider's answer could not be adapted. Code "RESPONSE_ADAPTATION_ERROR", details
// {provider, ...}.
class ResponseAdaptationError : public ModelRuntimeError {
 public:
  explicit ResponseAdaptationError(std::string message, std::string_view provider = "",
                                   const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "ResponseAdaptationError"; }
};

// A streamed answer failed. Code "STREAMING_ERROR", details {request_id, ...}.
class StreamingError : public ModelRuntimeError {
 public:
  explicit StreamingError(std::string message, std::string_view request_id = "",
                          const host::Value& extra = nullptr);
  std::string_view class_name() const noexcept override { return "StreamingError"; }
};

}  // namespace korvel::runtime::model::contracts
