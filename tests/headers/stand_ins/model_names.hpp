// Names the model runtime headers' examples leave to the reader: the vendor's provider, a request,
// the candidate models and an adapter of the reader's own; the contract vocabulary is in view.
// `runtime` is also a korvel namespace, so it lives in `example`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <korvel/async/generator.hpp>
#include <korvel/providers/base.hpp>
#include <korvel/runtime/model/contracts.hpp>
#include <korvel/runtime/model/cost/default.hpp>
#include <korvel/runtime/model/runtime.hpp>
#include <korvel/runtime/model/selection/selector.hpp>
#include <korvel/runtime/model/transformers/response.hpp>

inline std::shared_ptr<korvel::providers::LLMProvider> provider;
inline korvel::runtime::model::contracts::ModelRequest request;
inline std::vector<korvel::runtime::model::selection::ModelPtr> candidates;
inline std::vector<std::shared_ptr<korvel::runtime::model::contracts::ModelInfo>> catalogue_entries;
inline std::string answer_text;
korvel::async::Generator<korvel::runtime::model::contracts::ModelStreamChunk> runtime_chunks();
void show(const std::string& text);

struct VendorAdapter : korvel::runtime::model::transformers::ResponseAdapter {
  korvel::runtime::model::contracts::ModelResponse adapt(
      const korvel::runtime::model::RawResponse& raw,
      const korvel::runtime::model::contracts::ModelInfo& model,
      const std::shared_ptr<korvel::providers::LLMProvider>& provider) override;
  korvel::async::Generator<korvel::runtime::model::contracts::ModelStreamChunk> adapt_stream(
      korvel::async::Generator<korvel::runtime::model::contracts::ModelStreamChunk> raw_stream,
      std::shared_ptr<const korvel::runtime::model::contracts::ModelInfo> model,
      std::shared_ptr<korvel::providers::LLMProvider> provider) override;
  std::string_view provider_name() const override;
};

namespace example {
using namespace korvel::runtime::model::contracts;
inline std::shared_ptr<korvel::runtime::model::ModelRuntime> runtime;
}  // namespace example
