// Extension contract: rewriting a provider-neutral request for one provider.
//
// A `RequestTransformer` is filed in a `ModelRuntime` under its `provider_name` (through the
// runtime's constructor or `ModelRuntimeRegistrar`). The runtime keeps it but does not apply it:
// `execute` and `stream` send the request as it is. It is offered for hosts that shape requests
// themselves.
//
//   class TrimmedRequests : public RequestTransformer {
//    public:
//     Value transform(const ModelRequest& request, const ModelInfo& model,
//                     const std::shared_ptr<providers::LLMProvider>& provider) override;
//     std::string_view provider_name() const override { return "openai"; }
//     std::int64_t priority() const override { return 10; }
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/request.hpp"

namespace korvel::runtime::model::transformers {

class RequestTransformer {
 public:
  virtual ~RequestTransformer() = default;

  // The provider-specific form of `request` for the selected `model` and the call's `provider`.
  virtual Value transform(const contracts::ModelRequest& request, const contracts::ModelInfo& model,
                          const std::shared_ptr<providers::LLMProvider>& provider) = 0;
  // The provider whose requests this transformer rewrites (exact, case-sensitive).
  virtual std::string_view provider_name() const = 0;
  // The transformer's rank among others for one provider; there is no default.
  virtual std::int64_t priority() const = 0;
};

}  // namespace korvel::runtime::model::transformers
