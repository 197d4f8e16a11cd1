#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/runtime/model/contracts/errors.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "runtime/model/scripted_provider.hpp"

namespace korvel::runtime::model {
namespace {

using contracts::ChatMessage;
using contracts::ContentPart;
using contracts::FinishReason;
using contracts::MessageRole;
using contracts::ModelCapability;
using contracts::ModelInfo;
using contracts::ModelRequest;
using contracts::ModelStreamChunk;
using test::ScriptedProvider;

struct Streamer {
  std::shared_ptr<metadata::ModelMetadataRegistry> catalogue =
      std::make_shared<metadata::ModelMetadataRegistry>();
  std::shared_ptr<cost::CostTracker> costs = std::make_shared<cost::CostTracker>();
  ModelRuntime runtime;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();

  explicit Streamer(bool with_model = true)
      : runtime({.metadata_registry = catalogue, .cost_tracker = costs}) {
    if (with_model) {
      catalogue->register_(
          std::make_shared<ModelInfo>(ModelInfo{.name = "m1",
                                                .provider = "p",
                                                .provider_model_id = "v1",
                                                .capabilities = {ModelCapability::CHAT}}));
    }
  }
};

// Every chunk of `chunks`, or the error that ended them after `received`.
async::Task<std::vector<ModelStreamChunk>> drain(async::Generator<ModelStreamChunk> chunks,
                                                 std::vector<ModelStreamChunk>* received) {
  while (auto chunk = co_await chunks.next()) received->push_back(std::move(*chunk));
  co_return *received;
}

std::vector<ModelStreamChunk> collect(async::Generator<ModelStreamChunk> chunks) {
  std::vector<ModelStreamChunk> received;
  return async::run(drain(std::move(chunks), &received));
}

ModelRequest ask(std::string text) {
  return {.request_id = "r1",
          .messages = std::vector<ChatMessage>{{.role = MessageRole::USER, .content = text}}};
}

TEST(ModelRuntimeStream, NumbersEachPieceAndEndsWithOneFinalChunk) {
  for (const std::vector<std::string>& pieces : {std::vector<std::string>{}, {"Hel", "", "lo"}}) {
    SCOPED_TRACE(pieces.size());
    Streamer streamer;
    streamer.provider->pieces = pieces;
    std::vector<ModelStreamChunk> chunks =
        collect(streamer.runtime.stream(ask("hi"), nullptr, streamer.provider));
    ASSERT_EQ(chunks.size(), pieces.size() + 1);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(chunks[i], (ModelStreamChunk{.request_id = "r1",
                                             .chunk_index = static_cast<std::int64_t>(i),
                                             .delta = pieces[i],
                                             .model = "m1",
                                             .provider = "p"}));
    }
    EXPECT_EQ(chunks.back(),
              (ModelStreamChunk{.request_id = "r1",
                                .chunk_index = static_cast<std::int64_t>(pieces.size()),
                                .model = "m1",
                                .provider = "p",
                                .finish_reason = FinishReason::STOP,
                                .is_final = true}));
    // Streaming books nothing.
    EXPECT_FALSE(streamer.catalogue->get("m1")->avg_latency_ms.has_value());
    EXPECT_EQ(streamer.costs->unpriced_calls(), 0);
  }
}

TEST(ModelRuntimeStream, PromptIsTheInputElseTheNonEmptyContentsOnePerLine) {
  struct Case {
    std::string name;
    ModelRequest request;
    std::string prompt;
  };
  ModelRequest three = ask("first");
  three.messages->push_back({.role = MessageRole::USER, .content = ""});
  three.messages->push_back({.role = MessageRole::USER, .content = nullptr});
  three.messages->push_back({.role = MessageRole::USER, .content = "second"});
  three.input = "";
  ModelRequest with_input = three;
  with_input.input = "the input";
  ModelRequest with_list = three;
  with_list.input = std::vector<std::string>{"x", "y"};
  const std::vector<Case> cases = {
      {"messages", three, "first\nsecond"},
      {"input", with_input, "the input"},
      {"list input", with_list, "x\ny"},
      {"nothing", ModelRequest{.request_id = "r"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Streamer streamer;
    collect(streamer.runtime.stream(c.request, nullptr, streamer.provider));
    EXPECT_EQ(streamer.provider->prompts_seen.at(0), c.prompt);
  }

  Streamer streamer;
  ModelRequest parts = ask("x");
  parts.messages->front().content = std::vector<ContentPart>{{.type = "text", .text = "x"}};
  EXPECT_THROW(collect(streamer.runtime.stream(parts, nullptr, streamer.provider)), TypeError);
  EXPECT_TRUE(streamer.provider->prompts_seen.empty());
}

TEST(ModelRuntimeStream, PassesTheSelectedModelAndOnlySetSettings) {
  Streamer streamer;
  ModelRequest request = ask("x");
  request.temperature = 0.0;
  request.top_p = 0.5;  // not a streaming setting
  collect(streamer.runtime.stream(request, nullptr, streamer.provider));
  EXPECT_EQ(streamer.provider->options_seen.at(0), (Value{{"model", "v1"}, {"temperature", 0.0}}));
}

TEST(ModelRuntimeStream, FailuresReachTheConsumerAtTheRequestThatMeetsThem) {
  Streamer streamer;
  auto lazy = streamer.runtime.stream(ask("x"));  // nothing runs yet
  EXPECT_THROW(collect(std::move(lazy)), contracts::RequestTransformationError);

  Streamer empty(false);
  EXPECT_THROW(collect(empty.runtime.stream(ask("x"))), contracts::NoModelAvailableError);

  streamer.provider->fail_after = 2;
  std::vector<ModelStreamChunk> received;
  EXPECT_THROW(
      async::run(drain(streamer.runtime.stream(ask("x"), nullptr, streamer.provider), &received)),
      RuntimeError);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].chunk_index, 1);
}

// Hands out its own chunks in place of the provider's.
class ReplacingAdapter : public transformers::ResponseAdapter {
 public:
  contracts::ModelResponse adapt(const RawResponse&, const ModelInfo&,
                                 const std::shared_ptr<providers::LLMProvider>&) override {
    return {};
  }
  async::Generator<ModelStreamChunk> adapt_stream(
      async::Generator<ModelStreamChunk> raw, std::shared_ptr<const ModelInfo> model,
      std::shared_ptr<providers::LLMProvider>) override {
    return replace(std::move(raw), std::move(model));
  }
  std::string_view provider_name() const override { return "p"; }

 private:
  static async::Generator<ModelStreamChunk> replace(async::Generator<ModelStreamChunk> raw,
                                                    std::shared_ptr<const ModelInfo> model) {
    while (auto chunk = co_await raw.next()) {
      co_yield ModelStreamChunk{.request_id = "adapted", .delta = model->name + chunk->delta};
    }
  }
};

TEST(ModelRuntimeStream, AResponseAdapterOfTheProviderReworksTheChunks) {
  Streamer streamer;
  ModelRuntime runtime({.metadata_registry = streamer.catalogue,
                        .adapters = std::make_shared<AdapterMap>(
                            AdapterMap{{"p", std::make_shared<ReplacingAdapter>()}})});
  std::vector<ModelStreamChunk> chunks =
      collect(runtime.stream(ask("x"), nullptr, streamer.provider));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], (ModelStreamChunk{.request_id = "adapted", .delta = "m1a"}));
  EXPECT_EQ(chunks[2].delta, "m1");
}

}  // namespace
}  // namespace korvel::runtime::model
