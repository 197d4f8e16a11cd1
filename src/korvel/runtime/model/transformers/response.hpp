// Extension contract: turning one provider's answers into the runtime's own records.
//
// A `ResponseAdapter` filed in a `ModelRuntime` under a provider name takes over adaptation for
// every model whose catalogue entry names that provider (exact, case-sensitive): `execute`
// returns what `adapt` makes of the raw answer, and `stream` hands out what `adapt_stream` makes
// of the chunk stream.
//
//   class VendorAdapter : public ResponseAdapter {
//    public:
//     ModelResponse adapt(const RawResponse& raw, const ModelInfo& model,
//                         const std::shared_ptr<providers::LLMProvider>& provider) override;
//     async::Generator<ModelStreamChunk> adapt_stream(
//         async::Generator<ModelStreamChunk> raw_stream, std::shared_ptr<const ModelInfo> model,
//         std::shared_ptr<providers::LLMProvider> provider) override;
//     std::string_view provider_name() const override { return "vendor"; }
//   };
#pragma once

#include <memory>
#include <string_view>

#include "korvel/async/generator.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/response.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"
#include "korvel/runtime/model/raw_response.hpp"

namespace korvel::runtime::model::transformers {

class ResponseAdapter {
 public:
  virtual ~ResponseAdapter() = default;

  // The response for one call's raw answer; returned by the runtime unchanged.
  virtual contracts::ModelResponse adapt(
      const RawResponse& raw_response, const contracts::ModelInfo& model,
      const std::shared_ptr<providers::LLMProvider>& provider) = 0;
  // The chunk stream to hand out in place of `raw_stream`. Called synchronously; the result is
  // consumed later, so it must own what it reads (hence the arguments by value).
  virtual async::Generator<contracts::ModelStreamChunk> adapt_stream(
      async::Generator<contracts::ModelStreamChunk> raw_stream,
      std::shared_ptr<const contracts::ModelInfo> model,
      std::shared_ptr<providers::LLMProvider> provider) = 0;
  // The provider whose answers this adapter reads (exact, case-sensitive).
  virtual std::string_view provider_name() const = 0;
};

}  // namespace korvel::runtime::model::transformers
