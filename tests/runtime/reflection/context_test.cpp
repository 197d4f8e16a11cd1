#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/runtime/reflection/context/context.hpp"

namespace korvel::runtime::reflection::context {
namespace {

using types::ReflectionContext;
using types::ReflectionType;

// A context with every sub-context set, each a distinct object, and some metadata.
ReflectionContext full_context(ReflectionType type = ReflectionType::SELF) {
  return ReflectionContext{
      .execution_id = "run-7",
      .execution_result = {.output = Value{{"answer", 42}}, .success = false},
      .reflection_type = type,
      .goal_context = std::make_shared<types::GoalContext>(types::GoalContext{.goal_id = "g"}),
      .agent_context = std::make_shared<types::AgentContext>(),
      .tool_context = std::make_shared<types::ToolContext>(),
      .knowledge_context = std::make_shared<types::KnowledgeContext>(),
      .memory_context = std::make_shared<types::MemoryContext>(),
      .metadata = Value{{"scoped_for", "self"}, {"focus_areas", "old"}, {"owner", "host"}}};
}

// Which sub-contexts `copy` shares with `source` ("g", "a", "t", "k", "m"); a sub-context that
// is set in `copy` but is not `source`'s own is shown as "?".
std::string kept(const ReflectionContext& copy, const ReflectionContext& source) {
  std::string shown;
  auto mark = [&](const auto& mine, const auto& theirs, char letter) {
    if (mine) shown += mine == theirs ? letter : '?';
  };
  mark(copy.goal_context, source.goal_context, 'g');
  mark(copy.agent_context, source.agent_context, 'a');
  mark(copy.tool_context, source.tool_context, 't');
  mark(copy.knowledge_context, source.knowledge_context, 'k');
  mark(copy.memory_context, source.memory_context, 'm');
  return shown;
}

TEST(ReflectionContextCollector, ExtractsABareContextAndEnrichesItInPlace) {
  ContextCollector collector;
  ReflectionContext context = async::run(
      collector.extract("run-7", types::ExecutionResult{.success = false}, ReflectionType::TOOL));
  EXPECT_EQ(context, (ReflectionContext{.execution_id = "run-7",
                                        .execution_result = {.success = false},
                                        .reflection_type = ReflectionType::TOOL}));
  const ReflectionContext before = context;

  EXPECT_EQ(&async::run(collector.enrich(context)).get(), &context);
  EXPECT_EQ(context, before);

  auto goal = std::make_shared<types::GoalContext>();
  async::run(collector.enrich(context, {.goal = goal}));
  auto tools = std::make_shared<types::ToolContext>();
  ReflectionContext& same = async::run(collector.enrich(context, {.tools = tools}));
  EXPECT_EQ(&same, &context);
  EXPECT_EQ(context.goal_context, goal);
  EXPECT_EQ(context.tool_context, tools);
  EXPECT_FALSE(context.agent_context || context.knowledge_context || context.memory_context);
  EXPECT_EQ(context.metadata, Value::object());
}

TEST(ReflectionContextManager, CollectsTheRequestsOwnValuesAndTheGivenContextsRest) {
  InMemoryReflectionContextManager manager;
  types::ReflectionRequest request{.execution_id = "run-8",
                                   .execution_result = {.output = Value{{"x", 1}}},
                                   .reflection_type = ReflectionType::MEMORY,
                                   .metadata = Value{{"from", "request"}}};
  const ReflectionContext bare = async::run(manager.collect(request));
  EXPECT_EQ(bare, (ReflectionContext{.execution_id = "run-8",
                                     .execution_result = request.execution_result,
                                     .reflection_type = ReflectionType::MEMORY}));

  request.context = full_context(ReflectionType::CHAIN);
  request.context->tool_context = nullptr;
  const ReflectionContext collected = async::run(manager.collect(request));
  EXPECT_EQ(collected.execution_id, "run-8");
  EXPECT_EQ(collected.reflection_type, ReflectionType::MEMORY);
  EXPECT_EQ(collected.execution_result, request.execution_result);
  EXPECT_EQ(kept(collected, *request.context), "gakm");
  EXPECT_EQ(collected.metadata, request.context->metadata);
}

TEST(ReflectionContextScoping, KeepsOnlyTheSubContextsTheTypeUses) {
  const struct {
    ReflectionType type;
    const char* kept;
  } cases[] = {
      {ReflectionType::SELF, "a"},         {ReflectionType::INTERMEDIATE, "g"},
      {ReflectionType::FINAL, "g"},        {ReflectionType::ERROR, ""},
      {ReflectionType::TOOL, "t"},         {ReflectionType::KNOWLEDGE, "k"},
      {ReflectionType::MEMORY, "m"},       {ReflectionType::CHAIN, "a"},
      {ReflectionType::MULTI_STEP, "tkm"},
  };
  ASSERT_EQ(std::size(cases), members<ReflectionType>().size());
  InMemoryReflectionContextManager manager;
  const ContextScope scope;
  const ReflectionContext input = full_context(ReflectionType::ERROR);
  const ReflectionContext original = input;
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.type));
    const ReflectionContext scoped = async::run(manager.scope(input, c.type));
    EXPECT_EQ(kept(scoped, input), c.kept);
    EXPECT_EQ(scoped.reflection_type, c.type);
    EXPECT_EQ(scoped.execution_id, "run-7");
    EXPECT_EQ(scoped.execution_result, input.execution_result);
    // The earlier "scoped_for" is replaced where it stood.
    EXPECT_EQ(scoped.metadata.dump(),
              Value({{"scoped_for", to_string(c.type)}, {"focus_areas", "old"}, {"owner", "host"}})
                  .dump());
    EXPECT_EQ(scope.scope(input, c.type), scoped);
  }
  EXPECT_EQ(input, original);

  // A sub-context the input lacks stays absent.
  ReflectionContext sparse = input;
  sparse.knowledge_context = nullptr;
  EXPECT_EQ(kept(async::run(manager.scope(sparse, ReflectionType::MULTI_STEP)), sparse), "tm");
  EXPECT_EQ(kept(scope.scope(sparse, ReflectionType::KNOWLEDGE), sparse), "");
}

TEST(ReflectionContextScoping, ADerivedTableDecidesWhatScopeKeeps) {
  static constexpr std::array<std::string_view, 2> goal_and_memory{"goal_context",
                                                                   "memory_context"};
  static constexpr std::array<std::string_view, 1> wrong{"metadata"};
  class ErrorsSeeGoals : public ContextScope {
   protected:
    std::span<const TypeScope> type_scope_map() const override {
      static const std::array<TypeScope, 2> table{
          {{ReflectionType::ERROR, goal_and_memory}, {ReflectionType::FINAL, wrong}}};
      return table;
    }
  };
  const ErrorsSeeGoals scope;
  const ReflectionContext input = full_context();
  EXPECT_EQ(kept(scope.scope(input, ReflectionType::ERROR), input), "gm");
  const ReflectionContext unlisted = scope.scope(input, ReflectionType::TOOL);
  EXPECT_EQ(kept(unlisted, input), "");
  EXPECT_EQ(unlisted.metadata["scoped_for"], "tool");
  EXPECT_THROW(static_cast<void>(scope.scope(input, ReflectionType::FINAL)), AttributeError);
}

TEST(ReflectionContextFocus, KeepsTheNamedSubContextsAndRecordsTheNamesAsGiven) {
  const struct {
    std::vector<std::string> areas;
    const char* kept;
  } cases[] = {
      {{}, ""},
      {{"Tool", "reasoning"}, ""},
      {{"tool", "tool"}, "t"},
      {{"goal", "memory", "agent"}, "gam"},
      {{"knowledge", "nothing", "knowledge", "tool"}, "tk"},
  };
  InMemoryReflectionContextManager manager;
  const ReflectionContext input = full_context(ReflectionType::KNOWLEDGE);
  const ReflectionContext original = input;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.areas));
    const ReflectionContext focused = async::run(manager.filter_focus(input, c.areas));
    EXPECT_EQ(kept(focused, input), c.kept);
    EXPECT_EQ(focused.reflection_type, ReflectionType::KNOWLEDGE);
    EXPECT_EQ(focused.execution_result, input.execution_result);
    EXPECT_EQ(focused.metadata.dump(),
              Value({{"scoped_for", "self"}, {"focus_areas", c.areas}, {"owner", "host"}}).dump());
  }
  EXPECT_EQ(input, original);

  ReflectionContext sparse = input;
  sparse.tool_context = nullptr;
  EXPECT_EQ(kept(async::run(manager.filter_focus(sparse, {"tool", "memory"})), sparse), "m");
}

}  // namespace
}  // namespace korvel::runtime::reflection::context
