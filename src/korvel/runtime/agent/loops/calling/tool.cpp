#include "korvel/runtime/agent/loops/calling/tool.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "korvel/async/cancellation_reason.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/gather.hpp"
#include "korvel/async/semaphore.hpp"
#include "korvel/host/map_of.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/runtime/agent/loops/calling/grounding.hpp"
#include "korvel/tools/permissions.hpp"

namespace korvel::runtime::agent::loops::calling {

namespace {

constexpr const char* NO_PROVIDER = "No LLM provider configured for ToolCallingLoop";

const Value& metadata_entry(const AgentRequest& request, const char* key) {
  static const Value absent = nullptr;
  if (!request.metadata.is_object()) return absent;
  const auto found = request.metadata.find(key);
  return found == request.metadata.end() ? absent : *found;
}

bool has_metadata_entry(const AgentRequest& request, const char* key) {
  return request.metadata.is_object() && request.metadata.contains(key);
}

void add_tokens(AgentUsage& usage, const providers::ProviderUsage& reply) {
  usage.total_input_tokens += reply.input_tokens;
  usage.total_output_tokens += reply.output_tokens;
  usage.total_tokens += reply.total_tokens;
}

std::string message_text(const Value& result) {
  return result.is_string() ? result.get<std::string>() : host::str_form(result);
}

// Takes the calls' arguments and extras: built once the calls have run, it is their last reader.
Value tool_calls_metadata(std::vector<providers::ProviderToolCall>& calls) {
  Value listed = Value::array();
  for (auto& call : calls) {
    listed.push_back(map_of({{"id", call.id},
                             {"name", call.name},
                             {"arguments", std::move(call.arguments)},
                             {"extras", std::move(call.extras)}}));
  }
  return map_of({{"tool_calls", std::move(listed)}});
}

// A bound only for an integer (not a boolean) of at least 1; anything else runs every call at once.
std::shared_ptr<async::Semaphore> slots_for(const Value& limit) {
  if (!limit.is_number_integer()) return nullptr;
  const auto bound = limit.get<std::int64_t>();
  return bound >= 1 ? std::make_shared<async::Semaphore>(bound) : nullptr;
}

}  // namespace

namespace {

// The messages of a run, handed to the model on every turn without a copy. A provider may keep
// the list it was handed: while one does, the run changes a copy of its own.
class Transcript {
 public:
  void add(core::Message message) { own().push_back(std::move(message)); }
  providers::MessageList list() const { return providers::MessageList(items_); }

 private:
  std::vector<providers::MessageRecord>& own() {
    if (items_.use_count() > 1)
      items_ = std::make_shared<std::vector<providers::MessageRecord>>(*items_);
    return *items_;
  }

  static std::shared_ptr<std::vector<providers::MessageRecord>> empty() {
    auto items = std::make_shared<std::vector<providers::MessageRecord>>();
    items->reserve(4);  // a question, one tool turn and its result without growing
    return items;
  }

  std::shared_ptr<std::vector<providers::MessageRecord>> items_ = empty();
};

}  // namespace

// Everything one run needs; it lives in the frame of `run_turns` or `stream`. `offer` is the
// loop's own for the configured toolset, else `scoped_offer`.
struct ToolCallingLoop::Run {
  const AgentRequest& request;
  const Offer* offer = nullptr;
  std::unique_ptr<Offer> scoped_offer{};
  bool request_scoped = false;
  Transcript messages{};
  std::vector<ToolCallRecord> records{};
  AgentUsage usage{};
  double llm_ms = 0.0;
  std::string last_text{};
  std::optional<providers::ProviderResponse> reply{};  // the latest model reply
};

// How one turn ended. FAILED carries the model's failure in `text`; TOOLS the position in
// `records` of the turn's first call; ANSWER the output, its status and the grounding verdict.
struct ToolCallingLoop::Turn {
  enum class Kind { FAILED, TOOLS, CORRECTIVE, ANSWER };
  Kind kind = Kind::ANSWER;
  std::string text{};
  std::size_t first_record = 0;
  AgentStatus status = AgentStatus::COMPLETED;
  GroundingVerdict verdict{};
  bool refusal = false;
};

ToolCallingLoop::ToolCallingLoop(std::shared_ptr<providers::LLMProvider> provider, Toolset tools,
                                 std::shared_ptr<ConversationManager> conversation,
                                 std::shared_ptr<tools::ToolRuntime> runtime,
                                 std::vector<std::string> permissions, bool catalog)
    : provider_(std::move(provider)),
      tools_(std::move(tools)),
      configured_(offer_of(tools_)),
      catalog_(catalog),
      conversation_(std::move(conversation)),
      runtime_(std::move(runtime)),
      permissions_(std::move(permissions)) {}

ToolCallingLoop::Offer ToolCallingLoop::offer_of(const Toolset& tools) {
  Offer offer{.schemas = schemas(tools)};
  for (const auto& tool : tools) {
    auto name = tool->name();
    if (tool->required()) offer.required.insert(name);
    offer.tools_by_name.insert_or_assign(std::move(name), tool);
  }
  return offer;
}

std::vector<Value> ToolCallingLoop::schemas(const Toolset& tools) {
  std::vector<Value> records;
  records.reserve(tools.size());
  for (const auto& tool : tools) {
    records.push_back(Value{{"name", tool->name()},
                            {"description", tool->description()},
                            {"parameters", tool->input_schema()}});
  }
  return records;
}

std::variant<const Toolset*, std::string> ToolCallingLoop::resolve_toolset(
    const AgentRequest& request) const {
  constexpr const char* NOT_A_LIST = "request-scoped toolset is empty or not a list";
  constexpr const char* NOT_TOOLS = "request-scoped toolset contains non-Tool entries";
  if (request.tools) {
    if (request.tools->empty()) return NOT_A_LIST;
    if (std::any_of(request.tools->begin(), request.tools->end(),
                    [](const auto& tool) { return tool == nullptr; })) {
      return NOT_TOOLS;
    }
    return &*request.tools;
  }
  if (!has_metadata_entry(request, "tools")) return &tools_;
  // A metadata value is data: it can hold a description of a tool, never a tool.
  const Value& listed = metadata_entry(request, "tools");
  if (!listed.is_array() || listed.empty()) return NOT_A_LIST;
  return NOT_TOOLS;
}

async::Task<std::vector<std::string>> ToolCallingLoop::catalog_permissions(std::string name) const {
  if (!runtime_) co_return std::vector<std::string>{};
  auto descriptor = co_await runtime_->describe(std::move(name));
  if (!descriptor) co_return std::vector<std::string>{};
  co_return std::move(descriptor->required_permissions);
}

async::Task<std::optional<std::string>> ToolCallingLoop::permission_gap(
    std::shared_ptr<tools::Tool> tool) const {
  const std::string name = tool->name();
  std::vector<std::string> needed;
  std::optional<std::string> unreadable;
  async::CancelMark mark;
  try {
    needed = tools::normalize_permissions(tool->required_permissions());
    for (auto& entry : co_await catalog_permissions(name)) {
      if (std::find(needed.begin(), needed.end(), entry) == needed.end()) {
        needed.push_back(std::move(entry));
      }
    }
  } catch (const std::exception& error) {
    unreadable = "cannot read required_permissions of '" + name + "': " + error.what();
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    unreadable =
        "cannot read required_permissions of '" + name + "': " + async::cancellation_reason(cancel);
  }
  if (unreadable) co_return unreadable;
  if (needed.empty()) co_return std::nullopt;
  const auto missing = tools::missing_permissions(needed, permissions_);
  if (missing.empty()) co_return std::nullopt;
  co_return "permission denied for '" + name + "': the agent's grant is missing " +
      list_text(missing);
}

async::Task<ToolCallRecord> ToolCallingLoop::run_one(const ToolsByName& tools_by_name,
                                                     const providers::ProviderToolCall& call,
                                                     bool request_scoped) const {
  const double start = host::monotonic_ms();
  ToolOutcome outcome;
  if (request_scoped) {
    const auto found = tools_by_name.find(call.name);
    if (found == tools_by_name.end()) {
      outcome.output = "Error: tool '" + call.name + "' is not in the request-scoped toolset";
    } else if (auto refused = refuse_unusable_arguments(call.arguments)) {
      outcome = std::move(*refused);
    } else if (auto gap = co_await permission_gap(found->second)) {
      outcome.output = "Error: " + *gap;
    } else {
      async::CancelMark mark;
      try {
        outcome.output = co_await found->second->execute(call.arguments);
        outcome.success = true;
      } catch (const std::exception& error) {
        outcome.output = std::string("Error: ") + error.what();
      } catch (const async::CancelledError& cancel) {
        if (mark.caller_cancelled()) throw;
        outcome.output = "Error: " + async::cancellation_reason(cancel);
      }
    }
  } else {
    outcome =
        co_await run_tool_call(runtime_, tools_by_name, call.name, call.arguments,
                               {.permissions = permissions_, .enforce_membership = !catalog_});
  }
  ToolCallRecord record{.name = call.name,
                        .arguments = arguments_text(call.arguments),
                        .result = std::move(outcome.output),
                        .success = outcome.success};
  record.latency_ms = host::monotonic_ms() - start;
  co_return record;
}

async::Task<ToolCallRecord> ToolCallingLoop::guarded(const ToolCallingLoop* loop,
                                                     const ToolsByName& tools_by_name,
                                                     const providers::ProviderToolCall& call,
                                                     bool request_scoped,
                                                     std::shared_ptr<async::Semaphore> slots) {
  if (!slots) co_return co_await loop->run_one(tools_by_name, call, request_scoped);
  auto permit = co_await slots->scoped();
  co_return co_await loop->run_one(tools_by_name, call, request_scoped);
}

async::Task<std::vector<ToolCallRecord>> ToolCallingLoop::execute_calls(
    const ToolsByName& tools_by_name, const std::vector<providers::ProviderToolCall>& calls,
    Value limit, bool request_scoped) const {
  if (calls.empty()) co_return std::vector<ToolCallRecord>{};
  // A lone call has nothing to run beside it nor to wait for: it runs in this task.
  if (calls.size() == 1) {
    std::vector<ToolCallRecord> records;
    records.push_back(co_await run_one(tools_by_name, calls.front(), request_scoped));
    co_return records;
  }
  const auto slots = slots_for(limit);
  std::vector<async::Task<ToolCallRecord>> tasks;
  tasks.reserve(calls.size());
  for (const auto& call : calls) {
    tasks.push_back(guarded(this, tools_by_name, call, request_scoped, slots));
  }
  // Spawned in list order, so a bounded batch admits its calls in that order too.
  co_return co_await async::gather(std::move(tasks));
}

async::Task<std::pair<std::string, bool>> ToolCallingLoop::refusal_turn(
    providers::MessageList messages, std::string last_text, const AgentRequest& request,
    AgentUsage& usage) const {
  std::vector<providers::MessageRecord> asked = messages.items();
  asked.push_back(core::Message{.role = "assistant", .content = last_text});
  asked.push_back(core::Message{.role = "user", .content = std::string(REFUSAL_INSTRUCTION)});
  std::optional<providers::ProviderResponse> reply;
  async::CancelMark mark;
  try {
    reply = co_await provider_->chat(std::move(asked), {}, options(request));
  } catch (const std::exception&) {
  } catch (const async::CancelledError&) {
    if (mark.caller_cancelled()) throw;
  }
  if (!reply) co_return std::pair{std::move(last_text), false};
  add_tokens(usage, reply->usage);
  std::string text = host::unicode::strip(reply->text.value_or(""));
  if (text.empty()) co_return std::pair{std::move(last_text), false};
  co_return std::pair{std::move(text), true};
}

async::Task<void> ToolCallingLoop::prepare(Run& run, const AgentContext& context) const {
  run.request_scoped = run.request.tools.has_value() || has_metadata_entry(run.request, "tools");
  if (auto text = instructions(run.request)) {
    run.messages.add({.role = "system", .content = std::move(*text)});
  }
  for (auto& message : co_await load_history(conversation_, context.conversation_id)) {
    run.messages.add(std::move(message));
  }
  run.messages.add({.role = "user", .content = run.request.input});
}

[[gnu::noinline]] async::Task<std::optional<std::string>> ToolCallingLoop::ask_model(
    Run& run) const {
  std::optional<std::string> failure;
  const double llm_start = host::monotonic_ms();
  async::CancelMark mark;
  try {
    providers::ChatParameters parameters{.tool_choice = "auto"};
    if (!run.offer->schemas.empty()) parameters.tools = run.offer->schemas;
    run.reply =
        co_await provider_->chat(run.messages.list(), std::move(parameters), options(run.request));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    failure = async::cancellation_reason(cancel);
  }
  if (failure) co_return failure;
  run.llm_ms += host::monotonic_ms() - llm_start;
  add_tokens(run.usage, run.reply->usage);
  // The reply's text is read through `last_text` only from here on.
  run.last_text = std::move(run.reply->text).value_or("");
  co_return std::nullopt;
}

[[gnu::noinline]] async::Task<std::size_t> ToolCallingLoop::tool_turn(Run& run) const {
  auto& calls = *run.reply->tool_calls;
  auto turn_records = co_await execute_calls(run.offer->tools_by_name, calls,
                                             metadata_entry(run.request, "max_tool_concurrency"),
                                             run.request_scoped);
  // The model sees the assistant turn before the results, whenever it is added.
  run.messages.add(
      {.role = "assistant", .content = run.last_text, .metadata = tool_calls_metadata(calls)});
  const std::size_t first = run.records.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    run.messages.add(
        {.role = "tool",
         .content = message_text(turn_records[i].result),
         .metadata = map_of({{"tool_call_id", calls[i].id}, {"tool_name", calls[i].name}})});
  }
  // The first tool turn's records become the run's as they are, without a second list.
  if (run.records.empty()) {
    run.records = std::move(turn_records);
  } else {
    run.records.insert(run.records.end(), std::make_move_iterator(turn_records.begin()),
                       std::make_move_iterator(turn_records.end()));
  }
  co_return first;
}

bool ToolCallingLoop::corrective_turn(Run& run) {
  std::vector<std::string> missing;
  for (const auto& name : run.offer->required) {
    const bool called = std::any_of(run.records.begin(), run.records.end(),
                                    [&](const ToolCallRecord& r) { return r.name == name; });
    if (!called) missing.push_back(name);
  }
  if (missing.empty()) return false;
  run.messages.add({.role = "assistant", .content = run.last_text});
  run.messages.add({.role = "user", .content = corrective_message(missing)});
  return true;
}

[[gnu::noinline]] async::Task<ToolCallingLoop::Turn> ToolCallingLoop::answer_turn(
    Run& run, const AgentContext& context) const {
  // An answer ends the run: its text is the last reader of the reply's text.
  Turn answer{.kind = Turn::Kind::ANSWER,
              .text = std::move(run.last_text),
              .verdict = evaluate(run.offer->required, run.records)};
  if (!answer.verdict.unsatisfied.empty()) {
    const double refusal_start = host::monotonic_ms();
    auto [output, refusal] =
        co_await refusal_turn(run.messages.list(), answer.text, run.request, run.usage);
    run.llm_ms += host::monotonic_ms() - refusal_start;
    answer.text = std::move(output);
    answer.refusal = refusal;
    answer.status = AgentStatus::UNGROUNDED;
  }
  if (turn_is_recordable(answer.verdict.unsatisfied, answer.refusal)) {
    co_await record_turn(conversation_, context.conversation_id, run.request.input, answer.text);
  }
  co_return answer;
}

// The turn's model call runs in a frame of its own, so a run waiting on its model holds no more
// than that call needs.
async::Task<ToolCallingLoop::Turn> ToolCallingLoop::take_turn(Run& run,
                                                              const AgentContext& context) const {
  if (auto failure = co_await ask_model(run)) {
    co_return Turn{.kind = Turn::Kind::FAILED, .text = std::move(*failure)};
  }
  if (run.reply->tool_calls && !run.reply->tool_calls->empty()) {
    co_return Turn{.kind = Turn::Kind::TOOLS, .first_record = co_await tool_turn(run)};
  }
  if (corrective_turn(run)) co_return Turn{.kind = Turn::Kind::CORRECTIVE};
  co_return co_await answer_turn(run, context);
}

namespace {

AgentResult build_result(const AgentRequest& request, std::string output, std::int64_t iterations,
                         std::vector<ToolCallRecord> records, AgentUsage usage, double llm_ms,
                         double total_start, AgentStatus status, Value metadata) {
  usage.llm_duration_ms = llm_ms;
  usage.total_duration_ms = host::monotonic_ms() - total_start;
  usage.tool_calls_count = static_cast<std::int64_t>(records.size());
  usage.tool_calls_duration_ms = 0.0;
  for (const auto& record : records) usage.tool_calls_duration_ms += record.latency_ms;
  return {.output = std::move(output),
          .name = request.name,
          .type = "tool",
          .iterations = iterations,
          .calls = std::move(records),
          .usage = usage,
          .status = status,
          .metadata = metadata.is_object() ? std::move(metadata) : Value::object()};
}

Value grounding_report(const std::set<std::string>& required, const GroundingVerdict& verdict,
                       bool refusal) {
  if (required.empty()) return Value::object();
  return Value{
      {"grounding", grounding_metadata(required, verdict.unsatisfied, verdict.reason, refusal)}};
}

}  // namespace

AgentResult ToolCallingLoop::finish(Run& run, Turn turn, std::int64_t iterations,
                                    double total_start) {
  const auto& request = run.request;
  if (turn.kind == Turn::Kind::FAILED) {
    // What the earlier turns did is still reported: their tool calls may have had effects.
    Value metadata{{"error", turn.text}};
    return build_result(request, std::move(turn.text), iterations, std::move(run.records),
                        run.usage, run.llm_ms, total_start, AgentStatus::ERROR,
                        std::move(metadata));
  }
  if (turn.kind == Turn::Kind::ANSWER) {
    return build_result(request, std::move(turn.text), iterations, std::move(run.records),
                        run.usage, run.llm_ms, total_start, turn.status,
                        grounding_report(run.offer->required, turn.verdict, turn.refusal));
  }
  const auto verdict = evaluate(run.offer->required, run.records);
  const auto status =
      verdict.unsatisfied.empty() ? AgentStatus::MAX_ITERATIONS : AgentStatus::UNGROUNDED;
  return build_result(request, std::move(run.last_text), iterations, std::move(run.records),
                      run.usage, run.llm_ms, total_start, status,
                      grounding_report(run.offer->required, verdict, false));
}

namespace {

async::Task<AgentResult> ready(AgentResult result) { co_return result; }

}  // namespace

// The checks that need no waiting answer through a ready task, so that the frame of a running
// request carries nothing for them.
async::Task<AgentResult> ToolCallingLoop::execute(AgentRequest request, AgentContext context) {
  if (!provider_) return ready(error_result(request, "tool", NO_PROVIDER));
  const auto toolset = resolve_toolset(request);
  if (const auto* unusable = std::get_if<std::string>(&toolset)) {
    return ready(error_result(request, "tool", *unusable));
  }
  const bool scoped = *std::get_if<const Toolset*>(&toolset) != &tools_;
  return run_turns(std::move(request), std::move(context), scoped);
}

void ToolCallingLoop::choose_offer(Run& run, bool scoped) const {
  if (scoped) {
    run.scoped_offer = std::make_unique<Offer>(offer_of(*run.request.tools));
    run.offer = run.scoped_offer.get();
  } else {
    run.offer = &configured_;
  }
}

async::Task<AgentResult> ToolCallingLoop::run_turns(AgentRequest request, AgentContext context,
                                                    bool scoped) const {
  const double total_start = host::monotonic_ms();
  Run run{.request = request};
  choose_offer(run, scoped);
  co_await prepare(run, context);

  const std::int64_t turns = std::max<std::int64_t>(1, context.max_iterations);
  std::int64_t iteration = 1;
  Turn turn;
  for (; iteration <= turns; ++iteration) {
    turn = co_await take_turn(run, context);
    if (turn.kind == Turn::Kind::FAILED || turn.kind == Turn::Kind::ANSWER) break;
  }
  co_return finish(run, std::move(turn), std::min(iteration, turns), total_start);
}

async::Generator<AgentChunk> ToolCallingLoop::stream(AgentRequest request, AgentContext context) {
  const auto closing = [&](std::string delta, std::int64_t iteration, std::string finish,
                           AgentUsage usage) {
    return AgentChunk{.delta = std::move(delta),
                      .name = request.name,
                      .iteration = iteration,
                      .finish_reason = std::move(finish),
                      .usage = usage,
                      .cost = 0.0};
  };
  if (!provider_) {
    co_yield closing(NO_PROVIDER, 0, "error", {});
    co_return;
  }
  const auto toolset = resolve_toolset(request);
  if (const auto* unusable = std::get_if<std::string>(&toolset)) {
    co_yield closing(*unusable, 0, "error", {});
    co_return;
  }
  Run run{.request = request};
  choose_offer(run, *std::get_if<const Toolset*>(&toolset) != &tools_);
  co_await prepare(run, context);

  const std::int64_t turns = std::max<std::int64_t>(1, context.max_iterations);
  for (std::int64_t iteration = 1; iteration <= turns; ++iteration) {
    Turn turn = co_await take_turn(run, context);
    switch (turn.kind) {
      case Turn::Kind::FAILED:
        co_yield closing(std::move(turn.text), iteration, "error", run.usage);
        co_return;
      case Turn::Kind::TOOLS:
        for (std::size_t i = turn.first_record; i < run.records.size(); ++i) {
          co_yield AgentChunk{.delta = "",
                              .tool_call_delta = host::to_value(run.records[i]),
                              .name = request.name,
                              .iteration = iteration};
        }
        break;
      case Turn::Kind::CORRECTIVE:
        break;
      case Turn::Kind::ANSWER:
        co_yield closing(std::move(turn.text), iteration,
                         turn.status == AgentStatus::COMPLETED ? "stop" : "ungrounded", run.usage);
        co_return;
    }
  }
  const auto verdict = evaluate(run.offer->required, run.records);
  co_yield closing(std::move(run.last_text), turns,
                   verdict.unsatisfied.empty() ? "max_iterations" : "ungrounded", run.usage);
}

}  // namespace korvel::runtime::agent::loops::calling
