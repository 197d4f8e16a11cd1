// Extension contract: turning one raw stream chunk of a provider into a `ModelStreamChunk`.
//
// A `StreamingAdapter` is filed in a `ModelRuntime` under its provider name followed by
// "_streaming". The runtime keeps it but does not consult it: streamed answers are reworked only
// through a `ResponseAdapter`'s `adapt_stream`.
//
//   class VendorChunks : public StreamingAdapter {
//    public:
//     ModelStreamChunk adapt_chunk(const Value& raw_chunk, const ModelInfo& model,
//                                  const std::shared_ptr<providers::LLMProvider>& provider)
//                                  override;
//     std::string_view provider_name() const override { return "vendor"; }
//   };
#pragma once

#include <memory>
#include <string_view>

#include "korvel/host/value.hpp"
#include "korvel/providers/base.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/contracts/streaming.hpp"

namespace korvel::runtime::model::transformers {

class StreamingAdapter {
 public:
  virtual ~StreamingAdapter() = default;

  // The chunk for one raw chunk of the provider's stream.
  virtual contracts::ModelStreamChunk adapt_chunk(
      const Value& raw_chunk, const contracts::ModelInfo& model,
      const std::shared_ptr<providers::LLMProvider>& provider) = 0;
  // The provider whose chunks this adapter reads (exact, case-sensitive).
  virtual std::string_view provider_name() const = 0;
};

}  // namespace korvel::runtime::model::transformers
