#include "korvel/runtime/model/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "korvel/async/gather.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/ids.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/runtime/model/contracts/errors.hpp"
#include "korvel/runtime/model/selection/default.hpp"
#include "korvel/runtime/model/streaming/coordinator.hpp"

namespace korvel::runtime::model {

namespace {

using contracts::FinishReason;
using contracts::ModelInfo;
using contracts::ModelRequest;
using contracts::ModelResponse;
using contracts::ModelStreamChunk;

template <class T>
std::shared_ptr<T> adopt_or_make(std::shared_ptr<T> given) {
  return given ? std::move(given) : std::make_shared<T>();
}

template <class Map>
std::shared_ptr<Map> adopt_non_empty(std::shared_ptr<Map> given) {
  return given && !given->empty() ? std::move(given) : std::make_shared<Map>();
}

// The request's generation settings that go to `chat`, in this order, when set.
Value chat_options(const ModelRequest& request, const ModelInfo& model) {
  Value options = {{"model", model.provider_model_id}};
  if (request.temperature) options["temperature"] = *request.temperature;
  if (request.max_tokens) options["max_tokens"] = *request.max_tokens;
  if (request.top_p) options["top_p"] = *request.top_p;
  if (request.top_k) options["top_k"] = *request.top_k;
  if (request.stop) options["stop"] = *request.stop;
  if (request.seed) options["seed"] = *request.seed;
  if (request.frequency_penalty) options["frequency_penalty"] = *request.frequency_penalty;
  if (request.presence_penalty) options["presence_penalty"] = *request.presence_penalty;
  return options;
}

std::vector<contracts::ChatMessage> messages_of(const ModelRequest& request) {
  return request.messages ? *request.messages : std::vector<contracts::ChatMessage>{};
}

std::string joined_lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

// The one text a provider's `stream` takes: the request's input when it has one (a list of
// texts one per line), else the non-empty message contents, one per line.
std::string stream_prompt(const ModelRequest& request) {
  if (const auto* text = std::get_if<std::string>(&request.input); text && !text->empty()) {
    return *text;
  }
  if (const auto* texts = std::get_if<std::vector<std::string>>(&request.input);
      texts && !texts->empty()) {
    return joined_lines(*texts);
  }
  std::vector<std::string> contents;
  for (const contracts::ChatMessage& message : messages_of(request)) {
    if (const auto* text = std::get_if<std::string>(&message.content)) {
      if (!text->empty()) contents.push_back(*text);
    } else if (const auto* parts =
                   std::get_if<std::vector<contracts::ContentPart>>(&message.content);
               parts && !parts->empty()) {
      throw TypeError(
          "a message content of parts cannot be streamed as a prompt; give the request a text "
          "input or text contents");
    }
  }
  return joined_lines(contents);
}

FinishReason finish_reason_of(std::string_view text) {
  return host::try_parse<FinishReason>(text).value_or(FinishReason::UNKNOWN);
}

ModelResponse generic_response(const RawResponse& raw, const ModelInfo& model) {
  ModelResponse response{.model = model.name, .provider = model.provider};
  if (const auto* text = std::get_if<std::string>(&raw)) {
    response.content = *text;
    response.finish_reason = FinishReason::STOP;
    return response;
  }
  const auto& answer = std::get<GenericAnswer>(raw);
  if (answer.content && !answer.content->empty()) {
    response.content = *answer.content;
  } else if (answer.text && !answer.text->empty()) {
    response.content = *answer.text;
  } else {
    response.content = host::record_repr(answer);
  }
  if (answer.usage) {
    const GenericUsage& usage = *answer.usage;
    response.usage = {
        .prompt_tokens = usage.prompt_tokens != 0 ? usage.prompt_tokens : usage.input_tokens,
        .completion_tokens =
            usage.completion_tokens != 0 ? usage.completion_tokens : usage.output_tokens,
        .total_tokens = usage.total_tokens};
  }
  response.finish_reason = answer.finish_reason && !answer.finish_reason->empty()
                               ? finish_reason_of(*answer.finish_reason)
                               : FinishReason::STOP;
  return response;
}

}  // namespace

ModelRuntime::ModelRuntime(ModelRuntimeParts parts)
    : metadata_registry_(adopt_or_make(std::move(parts.metadata_registry))),
      selector_(parts.selector ? std::move(parts.selector)
                               : std::make_shared<selection::DefaultModelSelector>()),
      usage_tracker_(adopt_or_make(std::move(parts.usage_tracker))),
      cost_tracker_(adopt_or_make(std::move(parts.cost_tracker))),
      transformers_(adopt_non_empty(std::move(parts.transformers))),
      adapters_(adopt_non_empty(std::move(parts.adapters))) {}

async::Task<ModelResponse> ModelRuntime::execute_request(ModelRequest request, Value context,
                                                         ProviderPtr provider) {
  const double start_ms = host::monotonic_ms();
  const contracts::ModelCapability capability = resolve_capability(request);
  const selection::SelectedModel selected =
      co_await select_model(capability, request, context, provider);
  const ModelInfo& model = *selected.model;

  RawResponse raw = co_await call_provider(provider, request, model);
  ModelResponse response = adapt_response(raw, model, provider);
  response.request_id = request.request_id;
  response.response_id = "resp_" + host::uuid4_hex().substr(0, 12);
  response.capability = capability;
  response.latency_ms = host::monotonic_ms() - start_ms;

  // The tracker prices the call only when a calculator is filed for the provider; an unpriced
  // call keeps the cost adaptation gave it rather than showing a price of zero.
  const std::int64_t unpriced_before = cost_tracker_->unpriced_calls();
  const double amount =
      co_await cost_tracker_->calculate_cost(model.name, model.provider, response.usage);
  if (cost_tracker_->unpriced_calls() == unpriced_before) response.cost.total_cost = amount;

  metadata_registry_->update_metrics(model.name, model.provider, response.latency_ms);
  co_return response;
}

async::Task<std::vector<ModelResponse>> ModelRuntime::batch_requests(
    std::vector<ModelRequest> requests, Value context, ProviderPtr provider) {
  if (requests.empty()) co_return std::vector<ModelResponse>{};
  std::vector<async::Task<ModelResponse>> executions;
  executions.reserve(requests.size());
  for (ModelRequest& request : requests) {
    executions.push_back(execute(std::move(request), context, provider));
  }
  co_return co_await async::gather(std::move(executions));
}

async::Task<ModelResponse> ModelRuntime::do_execute(ModelRequest request, Value context) {
  return execute_request(std::move(request), std::move(context), nullptr);
}

async::Task<std::vector<ModelResponse>> ModelRuntime::do_batch(std::vector<ModelRequest> requests,
                                                               Value context) {
  return batch_requests(std::move(requests), std::move(context), nullptr);
}

async::Generator<ModelStreamChunk> ModelRuntime::do_stream(ModelRequest request, Value context,
                                                           ProviderPtr provider) {
  const selection::SelectedModel selected =
      co_await select_model(resolve_capability(request), request, context, provider);
  async::Generator<ModelStreamChunk> chunks =
      co_await call_provider_stream(provider, request, selected.model);
  if (auto adapter = response_adapter_for(selected.model->provider)) {
    chunks = adapter->adapt_stream(std::move(chunks), selected.model, provider);
  }
  streaming::StreamingCoordinator coordinator(std::move(chunks));
  auto pass = coordinator.iterate();
  while (auto chunk = co_await pass.next()) co_yield std::move(*chunk);
}

std::vector<ModelRuntime::ModelPtr> ModelRuntime::do_list_models(
    const contracts::CapabilityName& capability) const {
  return metadata_registry_->list_models({.capability = capability});
}

ModelRuntime::ModelPtr ModelRuntime::do_get_model_info(std::string_view model,
                                                       std::string_view provider) const {
  return metadata_registry_->get(model, provider);
}

bool ModelRuntime::do_supports_streaming(std::string_view model,
                                         const contracts::CapabilityName& /*capability*/) const {
  const ModelPtr info = get_model_info(model);
  return info && info->supports_streaming;
}

contracts::ModelCapability ModelRuntime::resolve_capability(const ModelRequest& request) const {
  return request.capability.member().value_or(contracts::ModelCapability::CHAT);
}

async::Task<RawResponse> ModelRuntime::call_provider(const ProviderPtr& provider,
                                                     const ModelRequest& request,
                                                     const ModelInfo& model) {
  providers::ChatParameters parameters{.tools = request.tools,
                                       .tool_choice = request.tool_choice,
                                       .response_format = request.response_format,
                                       .images = request.images};
  providers::ProviderResponse answer = co_await provider->chat(
      messages_of(request), std::move(parameters), chat_options(request, model));
  co_return RawResponse(std::move(answer));
}

async::Task<async::Generator<ModelStreamChunk>> ModelRuntime::call_provider_stream(
    ProviderPtr provider, ModelRequest request, ModelPtr model) {
  std::string prompt = stream_prompt(request);
  Value options = {{"model", model->provider_model_id}};
  if (request.temperature) options["temperature"] = *request.temperature;
  if (request.max_tokens) options["max_tokens"] = *request.max_tokens;
  async::Generator<std::string> text_stream = provider->stream(std::move(prompt), options);
  co_return wrap_llm_provider_stream(std::move(text_stream), std::move(request), std::move(model));
}

async::Generator<ModelStreamChunk> ModelRuntime::wrap_llm_provider_stream(
    async::Generator<std::string> text_stream, ModelRequest request, ModelPtr model) {
  std::int64_t index = 0;
  while (auto piece = co_await text_stream.next()) {
    co_yield ModelStreamChunk{.request_id = request.request_id,
                              .chunk_index = index,
                              .delta = std::move(*piece),
                              .model = model->name,
                              .provider = model->provider};
    ++index;
  }
  co_yield ModelStreamChunk{.request_id = request.request_id,
                            .chunk_index = index,
                            .model = model->name,
                            .provider = model->provider,
                            .finish_reason = FinishReason::STOP,
                            .is_final = true};
}

ModelResponse ModelRuntime::adapt_response(const RawResponse& raw, const ModelInfo& model,
                                           const ProviderPtr& provider) {
  if (auto adapter = response_adapter_for(model.provider)) {
    return adapter->adapt(raw, model, provider);
  }
  if (const auto* answer = std::get_if<providers::ProviderResponse>(&raw)) {
    return adapt_provider_response(*answer, model);
  }
  return generic_response(raw, model);
}

ModelResponse ModelRuntime::adapt_provider_response(const providers::ProviderResponse& raw,
                                                    const ModelInfo& model) {
  ModelResponse response{.content = raw.text, .model = model.name, .provider = model.provider};
  if (raw.tool_calls && !raw.tool_calls->empty()) {
    std::vector<contracts::ToolCall> calls;
    calls.reserve(raw.tool_calls->size());
    for (const providers::ProviderToolCall& call : *raw.tool_calls) {
      calls.push_back({.id = call.id, .name = call.name, .arguments = call.arguments});
    }
    response.tool_calls = std::move(calls);
  }
  const providers::ProviderUsage& usage = raw.usage;
  response.usage = {.prompt_tokens = usage.input_tokens,
                    .completion_tokens = usage.output_tokens,
                    .total_tokens = usage.total_tokens != 0
                                        ? usage.total_tokens
                                        : usage.input_tokens + usage.output_tokens};
  response.finish_reason = finish_reason_of(raw.finish_reason);
  return response;
}

async::Task<selection::SelectedModel> ModelRuntime::select_model(
    contracts::ModelCapability capability, const ModelRequest& request, const Value& context,
    const ProviderPtr& provider) {
  const std::vector<ModelPtr> candidates =
      metadata_registry_->list_models({.capability = capability});
  selection::SelectedModel selected =
      co_await selector_->select(capability, candidates, request, context);
  if (!selected.model) {
    throw TypeError("model selector '" + std::string(selector_->name()) + "' chose no model");
  }
  // Checked after selection, so a request nothing can serve reports that first.
  if (!provider) throw contracts::RequestTransformationError("No provider provided");
  co_return selected;
}

std::shared_ptr<transformers::ResponseAdapter> ModelRuntime::response_adapter_for(
    const std::string& provider) const {
  auto entry = adapters_->find(provider);
  if (entry == adapters_->end()) return nullptr;
  const auto* adapter = std::get_if<std::shared_ptr<transformers::ResponseAdapter>>(&entry->second);
  return adapter ? *adapter : nullptr;
}

}  // namespace korvel::runtime::model
