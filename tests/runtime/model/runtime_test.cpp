#include "korvel/runtime/model/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/regex.hpp"
#include "korvel/logging/capture.hpp"
#include "korvel/runtime/model/contracts/errors.hpp"
#include "runtime/model/scripted_provider.hpp"
#include "support/log_records.hpp"
#include "support/manual_clock.hpp"

namespace korvel::runtime::model {
namespace {

using contracts::ChatMessage;
using contracts::CostInfo;
using contracts::FinishReason;
using contracts::MessageRole;
using contracts::ModelCapability;
using contracts::ModelInfo;
using contracts::ModelRequest;
using contracts::ModelResponse;
using contracts::TokenUsage;
using providers::ProviderResponse;
using providers::ProviderToolCall;
using test::ScriptedAdapter;
using test::ScriptedProvider;

std::shared_ptr<ModelInfo> entry(std::string name, std::string provider = "p",
                                 std::vector<ModelCapability> capabilities = {
                                     ModelCapability::CHAT}) {
  return std::make_shared<ModelInfo>(ModelInfo{.name = name,
                                               .provider = std::move(provider),
                                               .provider_model_id = "vendor-" + name,
                                               .capabilities = std::move(capabilities)});
}

ModelRequest ask(std::string text, std::string id = "r1") {
  return {.request_id = std::move(id),
          .messages = std::vector<ChatMessage>{{.role = MessageRole::USER, .content = text}}};
}

// A catalogue, a runtime over it and a scripted provider.
struct Bench {
  std::shared_ptr<metadata::ModelMetadataRegistry> catalogue =
      std::make_shared<metadata::ModelMetadataRegistry>();
  std::shared_ptr<cost::CostTracker> costs = std::make_shared<cost::CostTracker>();
  std::shared_ptr<ModelRuntime> runtime;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();

  explicit Bench(std::vector<std::shared_ptr<ModelInfo>> models = {entry("m1")},
                 std::shared_ptr<AdapterMap> adapters = nullptr) {
    for (auto& model : models) catalogue->register_(model);
    runtime = std::make_shared<ModelRuntime>(ModelRuntimeParts{
        .metadata_registry = catalogue, .cost_tracker = costs, .adapters = std::move(adapters)});
  }

  ModelResponse execute(ModelRequest request) {
    return async::run(runtime->execute(std::move(request), nullptr, provider),
                      {.virtual_time = true});
  }
};

class FlatCalculator : public cost::CostCalculator {
 public:
  cost::CostEstimate estimate_cost(std::string_view, std::int64_t, std::int64_t) const override {
    return {.estimated_cost = 0.25};
  }
  double calculate_actual_cost(std::string_view, const TokenUsage&) const override { return 0.25; }
  std::string_view provider_name() const override { return "p"; }
};

TEST(ModelRuntimeExecute, CallsChatForTheSelectedModelAndStampsTheAnswer) {
  test_support::ManualMonotonicClock clock;
  Bench bench;
  bench.provider->respond = [&](const providers::MessageList&) {
    clock.advance_ms(250.0);
    return ProviderResponse{
        .text = "hello",
        .tool_calls = std::vector<ProviderToolCall>{{.id = "c1", .name = "f", .extras = {{"x", 1}}},
                                                    {.id = "c2", .name = "g"}},
        .usage = {.input_tokens = 3, .output_tokens = 4},
        .finish_reason = "length"};
  };
  ModelRequest request = ask("hi");
  request.temperature = 0.0;
  request.tools = std::vector<Value>{{{"name", "f"}}};
  request.tool_choice = "auto";

  ModelResponse response = bench.execute(request);
  EXPECT_EQ(bench.provider->options_seen.at(0),
            (Value{{"model", "vendor-m1"}, {"temperature", 0.0}}));
  const providers::ChatParameters& parameters = bench.provider->parameters_seen.at(0);
  EXPECT_EQ(parameters.tools, request.tools);
  EXPECT_EQ(parameters.tool_choice, "auto");
  EXPECT_TRUE(parameters.response_format.is_null());
  EXPECT_FALSE(parameters.images.has_value());
  EXPECT_EQ(ScriptedProvider::first_content(bench.provider->messages_seen.at(0)), "hi");

  EXPECT_EQ(response.request_id, "r1");
  EXPECT_TRUE(Regex("resp_[0-9a-f]{12}").fullmatch(response.response_id));
  EXPECT_EQ(response.content, "hello");
  EXPECT_EQ(response.model, "m1");
  EXPECT_EQ(response.provider, "p");
  EXPECT_EQ(response.capability, "chat");
  EXPECT_EQ(response.finish_reason, FinishReason::LENGTH);
  EXPECT_EQ(response.usage,
            (TokenUsage{.prompt_tokens = 3, .completion_tokens = 4, .total_tokens = 7}));
  EXPECT_EQ(response.tool_calls, (std::vector<contracts::ToolCall>{{.id = "c1", .name = "f"},
                                                                   {.id = "c2", .name = "g"}}));
  EXPECT_EQ(response.latency_ms, 250.0);
  EXPECT_EQ(bench.catalogue->get("m1")->avg_latency_ms, 250.0);

  bench.provider->respond = [&](const providers::MessageList&) {
    clock.advance_ms(150.0);
    return ProviderResponse{.text = "again"};
  };
  ModelResponse second = bench.execute(ask("hi"));
  EXPECT_NE(second.response_id, response.response_id);
  EXPECT_EQ(bench.catalogue->get("m1")->avg_latency_ms, 200.0);
}

TEST(ModelRuntimeExecute, ResolvesTheCapabilityByExactValueElseChat) {
  struct Case {
    contracts::CapabilityName capability;
    std::string model;
    std::string reads;
  };
  const std::vector<Case> cases = {
      {"", "chatty", "chat"},
      {"nonsense", "chatty", "chat"},
      {"EMBEDDING", "chatty", "chat"},
      {"embedding", "embedder", "embedding"},
      {ModelCapability::EMBEDDING, "embedder", "embedding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability.text());
    Bench bench({entry("chatty"), entry("embedder", "p", {ModelCapability::EMBEDDING})});
    ModelRequest request = ask("x");
    request.capability = c.capability;
    ModelResponse response = bench.execute(request);
    EXPECT_EQ(response.model, c.model);
    EXPECT_EQ(response.capability, c.reads);
  }
}

TEST(ModelRuntimeExecute, PassesOnlySetOptionsAndAlwaysAMessageList) {
  Bench bench({std::make_shared<ModelInfo>(
      ModelInfo{.name = "bare", .provider = "p", .capabilities = {ModelCapability::CHAT}})});
  ModelRequest bare{.request_id = "r", .input = "ignored", .prompt = "ignored too"};
  bench.execute(bare);
  EXPECT_EQ(bench.provider->options_seen.at(0), (Value{{"model", ""}}));
  EXPECT_TRUE(bench.provider->messages_seen.at(0).empty());

  ModelRequest full = ask("x");
  full.messages->clear();
  full.temperature = 0.5;
  full.max_tokens = 0;
  full.top_p = 0.9;
  full.top_k = 40;
  full.stop = std::vector<std::string>{};
  full.seed = 7;
  full.frequency_penalty = 0.1;
  full.presence_penalty = -0.1;
  bench.execute(full);
  EXPECT_EQ(json_dumps(bench.provider->options_seen.at(1)),
            R"({"model": "", "temperature": 0.5, "max_tokens": 0, "top_p": 0.9, "top_k": 40, )"
            R"("stop": [], "seed": 7, "frequency_penalty": 0.1, "presence_penalty": -0.1})");
  EXPECT_TRUE(bench.provider->messages_seen.at(1).empty());
}

class ChoosesNothing : public selection::ModelSelector {
 public:
  std::string_view name() const override { return "nothing"; }

 protected:
  async::Task<selection::SelectedModel> do_select(ModelCapability,
                                                  const std::vector<selection::ModelPtr>&,
                                                  const ModelRequest&, const Value&) override {
    co_return selection::SelectedModel{};
  }
};

TEST(ModelRuntimeExecute, WithoutAProviderOrAModelNothingIsCalled) {
  Bench bench;
  try {
    async::run(bench.runtime->execute(ask("x")));
    FAIL() << "expected RequestTransformationError";
  } catch (const contracts::RequestTransformationError& error) {
    EXPECT_STREQ(error.what(), "No provider provided");
    EXPECT_EQ(error.code(), "REQUEST_TRANSFORMATION_ERROR");
  }
  // Through the contract alone there is no provider to give.
  ModelRuntimeInterface& contract = *bench.runtime;
  EXPECT_THROW(async::run(contract.execute(ask("x"))), contracts::RequestTransformationError);
  EXPECT_FALSE(bench.catalogue->get("m1")->avg_latency_ms.has_value());

  Bench empty({});
  EXPECT_THROW(async::run(empty.runtime->execute(ask("x"))), contracts::NoModelAvailableError);

  ModelRuntime careless({.selector = std::make_shared<ChoosesNothing>()});
  EXPECT_THROW(async::run(careless.execute(ask("x"), nullptr, bench.provider)), TypeError);
}

TEST(ModelRuntimeExecute, ThePricedAmountReachesTheResponseAndUnpricedCallsStayVisible) {
  logging::LogCapture log;
  Bench bench;
  bench.provider->answer.usage = {.input_tokens = 10, .output_tokens = 5};
  ModelResponse unpriced = bench.execute(ask("x"));
  EXPECT_EQ(unpriced.cost, CostInfo{});
  EXPECT_EQ(bench.costs->unpriced_calls(), 1);
  EXPECT_EQ(korvel::test_support::messages_from(log, "korvel.runtime.model.cost.tracker").size(),
            1u);

  bench.costs->register_calculator(std::make_shared<FlatCalculator>());
  ModelResponse priced = bench.execute(ask("x"));
  EXPECT_EQ(priced.cost, (CostInfo{.total_cost = 0.25}));
  EXPECT_EQ(bench.costs->records(), (std::vector<cost::CostRecord>{{"m1", "p", 0.25}}));
  EXPECT_EQ(bench.costs->unpriced_calls(), 1);
}

// The registered adapter's answer wins over the runtime's own, for the exact provider name only;
// an empty table handed in is not shared.
TEST(ModelRuntimeExecute, AdaptersAreFoundByTheSelectedModelsExactProviderName) {
  auto shared = std::make_shared<AdapterMap>(
      AdapterMap{{"P", std::make_shared<ScriptedAdapter>("P", "from P")}});
  Bench bench({entry("m1")}, shared);
  EXPECT_EQ(bench.execute(ask("x")).content, "ok");

  (*shared)["p"] = std::make_shared<ScriptedAdapter>("p", "from p");
  ModelResponse adapted = bench.execute(ask("x"));
  EXPECT_EQ(adapted.content, "from p");
  EXPECT_EQ(adapted.request_id, "r1");  // stamped over what the adapter set
  EXPECT_EQ(adapted.capability, "chat");

  auto empty = std::make_shared<AdapterMap>();
  Bench unshared({entry("m1")}, empty);
  (*empty)["p"] = std::make_shared<ScriptedAdapter>("p", "late");
  EXPECT_EQ(unshared.execute(ask("x")).content, "ok");
}

// Exposes the runtime's own adaptation.
class OpenRuntime : public ModelRuntime {
 public:
  using ModelRuntime::adapt_response;
};

TEST(ModelRuntimeAdaptation, BuildsTheResponseFromEachKindOfAnswer) {
  const ModelInfo model{.name = "m1", .provider = "p"};
  auto expected = [](std::optional<std::string> content, FinishReason reason,
                     TokenUsage usage = {}) {
    return ModelResponse{.content = std::move(content),
                         .model = "m1",
                         .provider = "p",
                         .finish_reason = reason,
                         .usage = usage};
  };
  struct Case {
    std::string name;
    RawResponse raw;
    ModelResponse response;
  };
  const std::vector<Case> cases = {
      {"plain text", std::string("hi"), expected("hi", FinishReason::STOP)},
      {"empty text", std::string(), expected("", FinishReason::STOP)},
      {"text when content is empty", GenericAnswer{.content = "", .text = "t"},
       expected("t", FinishReason::STOP)},
      {"no text field", GenericAnswer{.finish_reason = "length"},
       expected("GenericAnswer(content=None, text=None, usage=None, finish_reason='length')",
                FinishReason::LENGTH)},
      {"input tokens stand in for a zero prompt count",
       GenericAnswer{.content = "c", .usage = GenericUsage{.input_tokens = 7, .output_tokens = 2}},
       expected("c", FinishReason::STOP, {.prompt_tokens = 7, .completion_tokens = 2})},
      {"a generic total is never computed",
       GenericAnswer{.content = "c",
                     .usage = GenericUsage{.prompt_tokens = 3, .completion_tokens = 4}},
       expected("c", FinishReason::STOP, {.prompt_tokens = 3, .completion_tokens = 4})},
      {"generic finish reason in upper case",
       GenericAnswer{.content = "c", .finish_reason = "STOP"},
       expected("c", FinishReason::UNKNOWN)},
      {"provider total from the counts",
       ProviderResponse{.text = "x", .usage = {.input_tokens = 12, .output_tokens = 30}},
       expected("x", FinishReason::STOP,
                {.prompt_tokens = 12, .completion_tokens = 30, .total_tokens = 42})},
      {"provider total as reported",
       ProviderResponse{.text = "x",
                        .usage = {.input_tokens = 12, .output_tokens = 30, .total_tokens = 50}},
       expected("x", FinishReason::STOP,
                {.prompt_tokens = 12, .completion_tokens = 30, .total_tokens = 50})},
      {"provider finish reason length", ProviderResponse{.text = "x", .finish_reason = "length"},
       expected("x", FinishReason::LENGTH)},
      {"provider finish reason empty", ProviderResponse{.text = "x", .finish_reason = ""},
       expected("x", FinishReason::UNKNOWN)},
      {"provider text absent, tool calls empty",
       ProviderResponse{.tool_calls = std::vector<ProviderToolCall>{},
                        .finish_reason = "tool_calls"},
       expected(std::nullopt, FinishReason::TOOL_CALLS)},
  };
  OpenRuntime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime.adapt_response(c.raw, model, nullptr), c.response);
  }
}

TEST(ModelRuntimeBatch, AnswersInRequestOrderAndFailsWithTheFirstFailure) {
  Bench bench;
  EXPECT_TRUE(async::run(bench.runtime->batch({}, nullptr, bench.provider)).empty());
  EXPECT_TRUE(bench.provider->messages_seen.empty());

  bench.provider->delays_ms = {30.0, 20.0, 10.0};
  bench.provider->respond = [](const providers::MessageList& messages) {
    return ProviderResponse{.text = ScriptedProvider::first_content(messages)};
  };
  std::vector<ModelResponse> responses =
      async::run(bench.runtime->batch({ask("one", "a"), ask("two", "b"), ask("three", "c")},
                                      nullptr, bench.provider),
                 {.virtual_time = true});
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0].content, "one");
  EXPECT_EQ(responses[2].request_id, "c");
  EXPECT_EQ(responses[2].content, "three");

  ModelRequest unservable = ask("x");
  unservable.capability = ModelCapability::EMBEDDING;
  bench.provider->delays_ms = {30.0};
  EXPECT_THROW(async::run(bench.runtime->batch({ask("slow"), unservable}, nullptr, bench.provider),
                          {.virtual_time = true}),
               contracts::NoModelAvailableError);
  ModelRuntimeInterface& contract = *bench.runtime;
  EXPECT_THROW(async::run(contract.batch({ask("x")})), contracts::RequestTransformationError);
}

TEST(ModelRuntimeCatalogue, AnswersFromTheCatalogue) {
  auto silent = entry("silent");
  silent->supports_streaming = false;
  auto retired = entry("retired", "q", {ModelCapability::EMBEDDING});
  retired->deprecated = true;
  Bench bench({entry("m1"), silent, retired, entry("m1", "q", {ModelCapability::EMBEDDING})});
  ModelRuntime& runtime = *bench.runtime;

  EXPECT_EQ(runtime.list_models().size(), 3u);
  ASSERT_EQ(runtime.list_models("embedding").size(), 1u);
  EXPECT_EQ(runtime.list_models(ModelCapability::EMBEDDING)[0]->provider, "q");
  EXPECT_EQ(runtime.get_model_info("m1")->provider, "p");
  EXPECT_EQ(runtime.get_model_info("m1", "q")->provider, "q");
  EXPECT_EQ(runtime.get_model_info("nope"), nullptr);
  EXPECT_TRUE(runtime.supports_streaming("m1", ModelCapability::AUDIO));
  EXPECT_FALSE(runtime.supports_streaming("silent", ModelCapability::CHAT));
  EXPECT_FALSE(runtime.supports_streaming("nope", "chat"));
}

}  // namespace
}  // namespace korvel::runtime::model
