#include "korvel/core/engine/engine.hpp"

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include <exception>
#include <string>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/config/loader.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/map_of.hpp"
#include "korvel/host/record.hpp"
#include "korvel/observability/utils/id_generators.hpp"
#include "korvel/runtime/factory.hpp"

namespace korvel::core {
namespace {

std::shared_ptr<config::Config> settle_config(EngineOptions& options) {
  if (options.config) return std::move(options.config);
  return std::make_shared<config::Config>(config::ConfigLoader(options.config_path).load());
}

// Runs `transitions`, the lifecycle's start or stop. A CancelledError a hook ended with while
// nobody cancelled the caller is that hook's failure: handed back as a RuntimeError, so that the
// engine's caller never reads it as a cancel of its own. Any other error passes as it is.
async::Task<std::exception_ptr> hook_failure_of(async::Task<void> transitions,
                                                const LifecycleManager& lifecycle) {
  async::CancelMark mark;
  try {
    co_await std::move(transitions);
  } catch (const async::CancelledError& cancel) {
    if (mark.caller_cancelled()) throw;
    std::string message = "a lifecycle hook entering '" + host::to_string(lifecycle.state()) +
                          "' ended with a CancelledError of its own";
    if (!cancel.message().empty()) message += ": " + cancel.message();
    co_return std::make_exception_ptr(host::RuntimeError(std::move(message)));
  }
  co_return nullptr;
}

}  // namespace

Engine::Engine(EngineOptions options)
    : config_(settle_config(options)), container_(std::make_unique<Container>()) {
  // The container gets the plain, unredacted map before it builds anything, so every builder
  // (the logger's first) sees this configuration.
  container_->config().load(host::to_value(*config_));
  if (options.memory) container_->use_memory_backend(std::move(options.memory));
  logger_ = (*container_->providers().logger)();
  events_ = (*container_->providers().event_emitter)();
  setup_lifecycle_hooks();
  capabilities_ = std::make_shared<capabilities::CapabilityRegistry>();
}

void Engine::setup_lifecycle_hooks() {
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<LifecycleState>>([this](auto d) {
    lifecycle_.on(d.value, [this](LifecycleState old_state, LifecycleState new_state) {
      return transition_hook(this, old_state, new_state);
    });
  });
}

async::Task<void> Engine::transition_hook(Engine* engine, LifecycleState old_state,
                                          LifecycleState new_state) {
  std::string old_value = host::to_string(old_state);
  std::string new_value = host::to_string(new_state);
  engine->logger_->info("lifecycle_transition",
                        {{"old_state", old_value}, {"new_state", new_value}});
  co_await engine->events_->emit("lifecycle." + new_value,
                                 Value{{"old_state", old_value}, {"new_state", new_value}});
}

async::Task<void> Engine::start() {
  logger_->info("engine_starting", {{"app_name", config_->app_name},
                                    {"environment", host::to_string(config_->environment)}});
  // Modules registered by an earlier start are still registered: registering them again while
  // running would only meet their own names.
  if (!lifecycle_.is_running()) modules_.register_all(*container_);
  co_await plugins_.register_all(*container_);
  // Settings that cannot work are refused now, with the plugins' backends known, rather than at
  // the first request that needs them.
  container_->check_settings();
  collector_ = (*container_->providers().observability_collector)();
  const std::exception_ptr hook_failed = co_await hook_failure_of(lifecycle_.start(), lifecycle_);
  if (hook_failed) std::rethrow_exception(hook_failed);
  logger_->info("engine_started");
}

async::Task<void> Engine::stop() {
  logger_->info("engine_stopping");
  const std::exception_ptr hook_failed = co_await hook_failure_of(lifecycle_.stop(), lifecycle_);
  // A hook that failed by a cancel of its own keeps nothing from being flushed.
  if (collector_) collector_->shutdown();
  if (hook_failed) std::rethrow_exception(hook_failed);
  logger_->info("engine_stopped");
}

const std::shared_ptr<runtime::PipelineExecutor>& Engine::pipeline() {
  if (!pipeline_) pipeline_ = runtime::build_pipeline(capabilities_);
  return pipeline_;
}

async::Task<Response> Engine::run(Value data, std::string capability) {
  Request request{
      .id = observability::utils::generate_request_id(),
      .data = std::move(data),
      .metadata = map_of({{"capability_hints", map_of({{"type", std::move(capability)}})}})};
  std::shared_ptr<runtime::PipelineExecutor> executor = pipeline();
  co_return co_await executor->execute(std::move(request));
}

}  // namespace korvel::core
