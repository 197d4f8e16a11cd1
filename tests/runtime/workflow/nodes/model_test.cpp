#include "korvel/runtime/workflow/nodes/model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"
#include "korvel/runtime/model/metadata/registry.hpp"
#include "korvel/runtime/model/runtime.hpp"
#include "runtime/workflow/nodes/chat_peer.hpp"
#include "runtime/workflow/nodes/node_runs.hpp"

namespace korvel::runtime::workflow::nodes {
namespace {

using model::contracts::ModelCapability;
using model::contracts::ModelInfo;
using test::failed;
using test::node_of;
using test::run;

std::shared_ptr<model::ModelRuntime> model_runtime() {
  auto catalogue = std::make_shared<model::metadata::ModelMetadataRegistry>();
  catalogue->register_(
      std::make_shared<ModelInfo>(ModelInfo{.name = "mini",
                                            .provider = "openai",
                                            .provider_model_id = "vendor-mini",
                                            .capabilities = {ModelCapability::CHAT}}));
  return std::make_shared<model::ModelRuntime>(
      model::ModelRuntimeParts{.metadata_registry = catalogue});
}

const WorkflowContext kContext{.input = {{"payload", {{"a", 1}}}, {"q", "Hi"}}};

TEST(WorkflowModelNode, ThroughTheModelRuntimeTheSettingsAndTheModelTravel) {
  test::ChatPeer chat;
  ModelNode node(chat.provider, model_runtime());
  chat.answer("Hello", "vendor-mini");
  const NodeOutput out = run(
      node, node_of("model", {{"prompt", "$input.q"}, {"temperature", 0.2}, {"max_tokens", 50}}),
      kContext);
  EXPECT_EQ(out, (NodeOutput{.node_name = "n",
                             .success = true,
                             .output = {{"text", "Hello"}, {"model", "mini"}}}));
  const auto sent = chat.sent(0);
  EXPECT_EQ(sent["model"], "vendor-mini");
  EXPECT_EQ(sent["messages"], (korvel::Value{{{"role", "user"}, {"content", "Hi"}}}));
  EXPECT_EQ(sent["temperature"], 0.2);
  EXPECT_EQ(sent["max_tokens"], 50);
}

TEST(WorkflowModelNode, StraightToTheProviderANonTextPromptGoesAsItsTextForm) {
  test::ChatPeer chat;
  ModelNode node(chat.provider);
  chat.answer("fine");
  chat.answer("again");
  EXPECT_EQ(run(node, node_of("model", {{"prompt", "$input.payload"}}), kContext),
            (NodeOutput{.node_name = "n", .success = true, .output = {{"text", "fine"}}}));
  EXPECT_EQ(chat.sent(0)["messages"].back()["content"], "{'a': 1}");
  EXPECT_FALSE(chat.sent(0).contains("temperature"));
  // A null setting is sent as unset.
  EXPECT_TRUE(run(node, node_of("model", {{"prompt", ""}, {"max_tokens", nullptr}})).success);
  EXPECT_FALSE(chat.sent(1).contains("max_tokens"));
  EXPECT_EQ(chat.sent(1)["messages"].back()["content"], "");
}

TEST(WorkflowModelNode, ForeseenFailuresAndSettingsOfTheWrongKind) {
  test::ChatPeer chat;
  ModelNode without_provider(nullptr, model_runtime());
  ModelNode node(chat.provider, model_runtime());
  EXPECT_EQ(run(without_provider, node_of("model", Value::object())),
            failed("n", "no LLM provider configured"));
  EXPECT_EQ(run(node, node_of("model", Value::object())),
            failed("n", "missing 'prompt' in config"));
  EXPECT_EQ(run(node, node_of("model", {{"prompt", {{"x", "$input.city"}}}})),
            failed("n", "unresolved '$' reference in config: 'city'"));
  EXPECT_THROW(run(node, node_of("model", {{"prompt", "x"}, {"temperature", "$var.t"}})),
               host::TypeError);
  EXPECT_TRUE(chat.peer.requests().empty());
  EXPECT_FALSE(test::valid(node, node_of("model", {{"prompt", ""}})));
  EXPECT_TRUE(test::valid(without_provider, node_of("model", {{"prompt", "$input.q"}})));
}

}  // namespace
}  // namespace korvel::runtime::workflow::nodes
