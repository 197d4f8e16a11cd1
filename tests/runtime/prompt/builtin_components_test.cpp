#include "korvel/runtime/prompt/components/builtin.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/unicode.hpp"
#include "runtime/prompt/runtime_context.hpp"

namespace korvel::runtime::prompt {
namespace {

using test_support::runtime_context;

// The segment every built-in gives: its own name and priority, no role unless one is expected,
// no metadata, and the estimate of its whole content.
void expect_segment(const std::optional<PromptSegment>& segment, const PromptComponent& component,
                    const std::string& content, std::optional<std::string> role = {}) {
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->component_name, component.name());
  EXPECT_EQ(segment->priority, component.priority());
  EXPECT_EQ(segment->content, content);
  EXPECT_EQ(segment->role, role);
  EXPECT_EQ(segment->metadata, Value::object());
  EXPECT_EQ(segment->token_estimate, estimate_token_count(content));
}

TEST(BuiltinComponents, NamesPrioritiesAndRequiredFlags) {
  struct Case {
    std::shared_ptr<PromptComponent> component;
    std::string name;
    std::int64_t priority;
    bool required;
  };
  const Case cases[] = {
      {std::make_shared<SafetyInstructionComponent>(), "safety_instruction", 10, true},
      {std::make_shared<SystemPromptComponent>(), "system_prompt", 20, true},
      {std::make_shared<DeveloperPromptComponent>(), "developer_prompt", 30, false},
      {std::make_shared<CapabilityInstructionComponent>(), "capability_instruction", 35, false},
      {std::make_shared<GroundingRulesComponent>(), "grounding_rules", 40, false},
      {std::make_shared<MemoryContextComponent>(), "memory_context", 40, false},
      {std::make_shared<KnowledgeContextComponent>(), "knowledge_context", 50, false},
      {std::make_shared<ToolContextComponent>(), "tool_context", 60, false},
      {std::make_shared<ConversationContextComponent>(), "conversation_context", 70, false},
      {std::make_shared<RuntimeContextComponent>(), "runtime_context", 75, false},
      {std::make_shared<UserPromptComponent>(), "user_prompt", 80, true},
      {std::make_shared<OutputInstructionComponent>(), "output_instruction", 85, false},
      {std::make_shared<StructuredOutputComponent>(), "structured_output", 86, false},
      {std::make_shared<JSONSchemaInstructionComponent>(), "json_schema_instruction", 87, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.component->name(), c.name);
    EXPECT_EQ(c.component->priority(), c.priority);
    EXPECT_EQ(c.component->required(), c.required);
    EXPECT_FALSE(c.component->capability_filter().has_value());
    // With nothing in the context, nothing renders.
    EXPECT_FALSE(c.component->render(PromptContext{}).has_value());
  }
}

TEST(RoleComponents, PassTheRuntimeValueThroughUnchanged) {
  SystemPromptComponent system;
  DeveloperPromptComponent developer;
  UserPromptComponent user;
  PromptContext context{.runtime = runtime_context({{"system_prompt", "   "},
                                                    {"developer_prompt", "Dev rules"},
                                                    {"user_input", "What is 2+2?\n"}})};
  expect_segment(system.render(context), system, "   ", "system");
  expect_segment(developer.render(context), developer, "Dev rules", "system");
  expect_segment(user.render(context), user, "What is 2+2?\n", "user");
  EXPECT_EQ(system.render(context)->token_estimate, 1);

  // Empty values and missing attributes render nothing; a value that is not text is refused.
  for (const Value& empty : {Value(""), Value(nullptr), Value(false), Value(0), Value::array()}) {
    SCOPED_TRACE(empty.dump());
    EXPECT_FALSE(system.render({.runtime = runtime_context({{"system_prompt", empty}})}));
  }
  EXPECT_FALSE(developer.render({.runtime = runtime_context(Value::object())}));
  EXPECT_THROW(user.render({.runtime = runtime_context({{"user_input", 42}})}), host::TypeError);
}

TEST(CapabilityComponent, StatesTheCapabilityOnOneLine) {
  CapabilityInstructionComponent component;
  expect_segment(component.render({.capability = "chat"}), component, "Capability: chat");
  EXPECT_EQ(component.render({.capability = "chat"})->token_estimate, 4);
  EXPECT_FALSE(component.render({.capability = ""}));
}

TEST(SafetyComponent, ListsRuleDescriptionsInListOrder) {
  SafetyInstructionComponent component;
  SafetyContext safety{.rules = {{.description = "Stay on topic", .priority = 300},
                                 {.description = "Cite sources", .priority = 5}}};
  auto segment = component.render({.safety = safety});
  expect_segment(segment, component, "Safety rules:\n- Stay on topic\n- Cite sources");
  EXPECT_EQ(host::unicode::length(segment->content), 44u);
  EXPECT_EQ(segment->token_estimate, 11);
  EXPECT_FALSE(
      component.render({.safety = SafetyContext{.policies = {"p"}, .restrictions = {"r"}}}));
  expect_segment(component.render({.safety = SafetyContext{.rules = {{}}}}), component,
                 "Safety rules:\n- ");
}

TEST(OutputComponents, WriteInstructionsAndTheSchemaAsIndentedJson) {
  OutputInstructionComponent output;
  StructuredOutputComponent structured;
  JSONSchemaInstructionComponent json_schema;
  expect_segment(output.render({.output = OutputContext{.format_instructions = "   "}}), output,
                 "   ");
  expect_segment(
      json_schema.render({.output = OutputContext{.json_schema_instruction = "Reply as JSON."}}),
      json_schema, "Reply as JSON.");
  EXPECT_FALSE(output.render({.output = OutputContext{.format_instructions = ""}}));
  EXPECT_FALSE(structured.render({.output = OutputContext{.structured_schema = Value::object()}}));

  Value schema = {{"type", "object"},
                  {"properties",
                   {{"answer", {{"type", "string"}}},
                    {"tags", {{"type", "array"}, {"items", Value::object()}}}}},
                  {"required", {"answer"}}};
  auto segment = structured.render({.output = OutputContext{.structured_schema = schema}});
  expect_segment(segment, structured,
                 "Output schema:\n{\n  \"type\": \"object\",\n  \"properties\": {\n"
                 "    \"answer\": {\n      \"type\": \"string\"\n    },\n"
                 "    \"tags\": {\n      \"type\": \"array\",\n      \"items\": {}\n    }\n  },\n"
                 "  \"required\": [\n    \"answer\"\n  ]\n}");
  EXPECT_EQ(host::unicode::length(segment->content), 201u);
  EXPECT_EQ(segment->token_estimate, 50);

  // Insertion order stays; non-ASCII is escaped, beyond U+FFFF as a surrogate pair.
  Value ordered = {{"zeta", "\u00e9\U0001F600"}, {"alpha", 1.0}};
  EXPECT_EQ(structured.render({.output = OutputContext{.structured_schema = ordered}})->content,
            "Output schema:\n{\n  \"zeta\": \"\\u00e9\\ud83d\\ude00\",\n  \"alpha\": 1.0\n}");
}

TEST(GroundingComponent, RendersTheRulesWhenAnyChunkIsPresent) {
  GroundingRulesComponent component;
  PromptContext with_chunk{.knowledge = KnowledgeContext{.chunks = {KnowledgeChunk{}}}};
  auto segment = component.render(with_chunk);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->content, GroundingRulesComponent::build_rules("INSUFFICIENT_EVIDENCE"));
  EXPECT_EQ(host::unicode::length(segment->content), 908u);
  EXPECT_EQ(segment->token_estimate, 227);
  EXPECT_EQ(std::count(segment->content.begin(), segment->content.end(), '\n'), 7);
  EXPECT_NE(segment->content.find("reply exactly:\n  INSUFFICIENT_EVIDENCE: <what is missing>\n"),
            std::string::npos);
  EXPECT_TRUE(segment->content.ends_with(
      "Prefer an honest INSUFFICIENT_EVIDENCE over a confident unsupported answer."));
  expect_segment(segment, component, segment->content);

  EXPECT_FALSE(component.render({}));
  EXPECT_FALSE(component.render({.knowledge = KnowledgeContext{.total_chunks = 3, .query = "q"}}));

  struct Case {
    std::string marker;
    std::size_t length;
    std::int64_t estimate;
  };
  for (const auto& c : {Case{"NO_ANSWER", 872, 218}, Case{"", 845, 211}}) {
    SCOPED_TRACE(c.marker);
    auto custom = GroundingRulesComponent(c.marker).render(with_chunk);
    EXPECT_EQ(host::unicode::length(custom->content), c.length);
    EXPECT_EQ(custom->token_estimate, c.estimate);
  }
}

TEST(MemoryComponent, ListsLessonsFirstThenPlainMemories) {
  MemoryContextComponent component;
  auto item = [](std::string content, Value metadata = Value::object()) {
    return MemoryItem{.content = std::move(content), .metadata = std::move(metadata)};
  };
  MemoryContext memory{
      .memories = {
          item("User prefers metric units"),
          item("Cite a chunk for every claim", {{"source_type", "experience"},
                                                {"category", "grounding_failure"},
                                                {"outcome", "refused"}}),
          item("Check tool arguments", {{"source_type", "experience"}}),
          item("Mind the case", {{"source_type", "Experience"}}),
          item("Zero outcome", {{"source_type", "experience"}, {"category", ""}, {"outcome", 0}}),
          item("Only outcome", {{"source_type", "experience"}, {"outcome", "refused"}}),
      }};
  expect_segment(component.render({.memory = memory}), component,
                 "Lessons from past experience \u2014 follow what worked, do not repeat past "
                 "failures:\n"
                 "- [grounding_failure, refused] Cite a chunk for every claim\n"
                 "- Check tool arguments\n"
                 "- Zero outcome\n"
                 "- [refused] Only outcome\n\n"
                 "Relevant memories:\n"
                 "- User prefers metric units\n"
                 "- Mind the case");

  auto plain = component.render({.memory = MemoryContext{.memories = {item("x")}}});
  expect_segment(plain, component, "Relevant memories:\n- x");
  EXPECT_EQ(plain->token_estimate, 5);
  EXPECT_FALSE(component.render({.memory = MemoryContext{}}));
}

TEST(KnowledgeComponent, NumbersChunksFromOneWithTheirSources) {
  KnowledgeContextComponent component;
  KnowledgeContext knowledge{
      .chunks = {{.content = "Paris is the capital of France.", .source_id = "geo-1"},
                 {.content = "The Seine flows through Paris.", .source_id = ""},
                 {.content = "  two\n\nparagraphs ", .source_id = "  "}}};
  expect_segment(component.render({.knowledge = knowledge}), component,
                 "CONTEXT (the only permitted source of facts \u2014 cite as [n]):\n"
                 "[1] (source: geo-1) Paris is the capital of France.\n\n"
                 "[2] The Seine flows through Paris.\n\n"
                 "[3] (source:   )   two\n\nparagraphs \n"
                 "END OF CONTEXT");

  auto single = component.render({.knowledge = KnowledgeContext{.chunks = {{.content = "xyz"}}}});
  EXPECT_EQ(host::unicode::length(single->content), 82u);
  EXPECT_EQ(single->content.size(), 84u);
  EXPECT_EQ(single->token_estimate, 20);

  KnowledgeContext twelve;
  for (int i = 0; i < 12; ++i) twelve.chunks.push_back({.content = "c"});
  EXPECT_NE(component.render({.knowledge = twelve})->content.find("\n\n[12] c\nEND OF CONTEXT"),
            std::string::npos);
}

TEST(ToolComponent, ListsToolsAndOnlySuccessfulResults) {
  ToolContextComponent component;
  ToolContext tools{.definitions = {{.name = "search", .description = "Search the web"}},
                    .results = {{.tool_name = "search", .result = "3 hits", .success = true}}};
  auto segment = component.render({.tools = tools});
  expect_segment(segment, component,
                 "Available tools:\n- search: Search the web\n\nTool results:\n- search: 3 hits");
  EXPECT_EQ(host::unicode::length(segment->content), 73u);
  EXPECT_EQ(segment->token_estimate, 18);

  ToolContext results_only{
      .results = {{.tool_name = "a", .result = "hidden", .success = false, .error = "boom"},
                  {.tool_name = "b", .result = nullptr, .success = true},
                  {.tool_name = "c", .result = true, .success = true},
                  {.tool_name = "d", .result = {{"n", 1}}, .success = true},
                  {.tool_name = "e", .result = {1, "a"}, .success = true},
                  {.tool_name = "f", .result = "two\nlines", .success = true}}};
  expect_segment(component.render({.tools = results_only}), component,
                 "Tool results:\n- b: None\n- c: True\n- d: {'n': 1}\n- e: [1, 'a']\n"
                 "- f: two\nlines");

  ToolContext failed_only{.definitions = {{.name = "x"}},
                          .results = {{.tool_name = "x", .success = false}}};
  expect_segment(component.render({.tools = failed_only}), component, "Available tools:\n- x: ");
  EXPECT_FALSE(component.render({.tools = ToolContext{.results = failed_only.results}}));
}

TEST(ConversationComponent, WritesEveryMessageAsRoleAndContent) {
  ConversationContextComponent component;
  auto segment = component.render(
      {.conversation = ConversationContext{.messages = {{.role = "user", .content = "hi"}}}});
  expect_segment(segment, component, "Conversation history:\nuser: hi");
  EXPECT_EQ(segment->token_estimate, 7);
  expect_segment(component.render(
                     {.conversation =
                          ConversationContext{.messages = {{.role = "", .content = "a\nb"},
                                                           {.role = "assistant", .content = ""}}}}),
                 component, "Conversation history:\n: a\nb\nassistant: ");
  EXPECT_FALSE(component.render({.conversation = ConversationContext{}}));
}

TEST(RuntimeComponent, StatesUserAndSessionWhenPresent) {
  RuntimeContextComponent component;
  auto user_only = component.render({.runtime = runtime_context({{"user_id", "u1"}})});
  expect_segment(user_only, component, "Runtime context:\nUser ID: u1");
  EXPECT_EQ(user_only->token_estimate, 7);
  auto both =
      component.render({.runtime = runtime_context({{"user_id", "u1"}, {"session_id", "s1"}})});
  expect_segment(both, component, "Runtime context:\nUser ID: u1\nSession ID: s1");
  EXPECT_EQ(both->token_estimate, 10);
  expect_segment(component.render({.runtime = runtime_context({{"user_id", "0"}})}), component,
                 "Runtime context:\nUser ID: 0");
  EXPECT_FALSE(component.render({.runtime = runtime_context({{"user_id", 0}})}));
  EXPECT_FALSE(component.render({.runtime = runtime_context({{"user_id", ""}})}));
}

}  // namespace
}  // namespace korvel::runtime::prompt
