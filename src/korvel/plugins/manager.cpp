#include "korvel/plugins/manager.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/cancelling.hpp"
#include "korvel/async/context_var.hpp"
#include "korvel/async/event.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/hash_tables.hpp"
#include "korvel/middleware/pipeline.hpp"
#include "korvel/plugins/errors.hpp"

namespace korvel::plugins {

// What one application attempt has put into the container so far, so that a failed attempt can
// take back exactly that.
struct PluginManager::Applied {
  std::vector<std::string> services;
  std::shared_ptr<events::EventEmitter> emitter;
  std::vector<std::shared_ptr<EventHandlerRegistration>> handlers;
  std::shared_ptr<middleware::MiddlewarePipeline> pipeline;
  std::vector<std::shared_ptr<middleware::Middleware>> middleware;
};

namespace internal {

struct UnloadRun;
struct Speakers;
// Running unloads, each with how many requests wait between it and the unload holding the map:
// the unloads waited for, and the hooks that wait, each known by the link of the hook its wait
// was listed under when it began (see `standing_for`).
using Awaits = host::HashMap<UnloadRun*, std::size_t>;
using AwaitedBy = host::HashMap<Speakers*, std::size_t>;

// One unload's hook call, shared by the unloads that wait for its outcome.
struct UnloadRun {
  std::shared_ptr<Plugin> plugin;
  async::Event ended;  // set when the call is over, however it ended
  bool over = false;
  bool unloaded = false;  // the hook returned and the plugin was withdrawn
  // What the hook or the withdrawal raised, a CancelledError of the hook's own included; not a
  // cancel of the unload's task.
  std::exception_ptr failure;
  // The waits between running unloads, while they last: the unloads whose hook's work waits for
  // this call (by running it, inline or from a task the hook spawned, or by waiting for its
  // outcome), and the unloads whose call this hook's work waits for. Requests from work outside
  // any hook are not listed. A wait is listed under the innermost hook its work speaks for that
  // is still running; when that hook ends, its work speaks for the running hook around it, which
  // takes over its `awaits`, and its link in `awaited_by` stands for that hook.
  AwaitedBy awaited_by;
  Awaits awaits;
};

// The unloads whose hooks the current task's work speaks for, innermost first: the hook running
// it, and the hooks that one ran inside. A spawned task starts with its spawner's, so work a hook
// spawns speaks for that hook, and for those around it, for as long as the work runs, also once
// the hook that spawned it has ended.
struct Speakers {
  Speakers(std::shared_ptr<UnloadRun> hook, std::shared_ptr<Speakers> around)
      : run(std::move(hook)), outer(std::move(around)) {}
  Speakers(const Speakers&) = delete;
  Speakers& operator=(const Speakers&) = delete;
  // A long chain (a deep cascade of unloads) is let go one link at a time, not by recursion.
  ~Speakers() {
    std::shared_ptr<Speakers> next = std::move(outer);
    while (next != nullptr && next.use_count() == 1) next = std::move(next->outer);
  }

  std::shared_ptr<UnloadRun> run;
  // The hook this one ran inside, or one around that. A hook's end leaves the hooks that ran
  // inside it as they are, and those that still point at it pass over it when next asked: the end
  // costs the same however many hooks that ran inside it still have work running.
  std::shared_ptr<Speakers> outer;
};

}  // namespace internal

namespace {

void register_service(const ServiceRegistration& record, core::ServiceRegistry& registry) {
  const std::string& lifetime = host::to_string(record.lifetime);
  std::visit(
      [&](const auto& implementation) {
        using Kind = std::decay_t<decltype(implementation)>;
        if constexpr (std::is_same_v<Kind, ServiceClass>) {
          if (implementation.apply == nullptr) {
            throw host::TypeError("the service class of '" + record.interface.key +
                                  "' cannot be registered");
          }
          implementation.apply(registry, lifetime);
        } else {
          if (!implementation) {
            throw host::TypeError("the service factory of '" + record.interface.key + "' is null");
          }
          implementation->apply(registry, lifetime);
        }
      },
      record.implementation);
}

using internal::Speakers;

async::ContextVar<std::shared_ptr<Speakers>>& current_speakers() {
  static async::ContextVar<std::shared_ptr<Speakers>> variable("korvel.plugins.current_speakers",
                                                               nullptr);
  return variable;
}

// Points `link` at the first hook at or beyond it that is still running, or null, and every link
// it passes over, its hook ended, at that one too: the hooks that ended are walked once.
void skip_ended(std::shared_ptr<Speakers>& link) {
  if (link == nullptr || !link->run->over) return;
  const Speakers* last_ended = link.get();
  while (last_ended->outer != nullptr && last_ended->outer->run->over) {
    last_ended = last_ended->outer.get();
  }
  const std::shared_ptr<Speakers> running = last_ended->outer;
  // Each link is held here while it is repointed, as the one before it may have been its only
  // holder.
  for (std::shared_ptr<Speakers> ended = std::exchange(link, running); ended->outer != running;) {
    ended = std::exchange(ended->outer, running);
  }
}

// The innermost of `speakers` whose hook is still running, or null. While a hook runs, the hooks
// around it wait for its unload, so the waits it is part of lead to them too.
std::shared_ptr<Speakers> running_speaker(std::shared_ptr<Speakers> speakers) {
  skip_ended(speakers);
  return speakers;
}

std::shared_ptr<internal::UnloadRun> running_hook(const std::shared_ptr<Speakers>& speakers) {
  const std::shared_ptr<Speakers> running = running_speaker(speakers);
  return running != nullptr ? running->run : nullptr;
}

// The hook whose waits `link`'s hook's waits are now: that hook while it runs, then the innermost
// running hook around it, or null.
internal::UnloadRun* standing_for(Speakers& link) {
  if (!link.run->over) return link.run.get();
  skip_ended(link.outer);
  return link.outer != nullptr ? link.outer->run.get() : nullptr;
}

// The speakers of `run`'s hook, started by work that speaks for `speakers`. (Out of line, as are
// the other steps of an unload: an unload's coroutine resumes the one it ran inside as it ends,
// so every temporary of its body counts once per level of a deep cascade.)
std::shared_ptr<Speakers> speakers_of(std::shared_ptr<internal::UnloadRun> run,
                                      const std::shared_ptr<Speakers>& speakers) {
  return std::make_shared<Speakers>(std::move(run), running_speaker(speakers));
}

async::ContextVar<std::shared_ptr<Speakers>>::Token speak_for(
    const std::shared_ptr<Speakers>& speakers) {
  return current_speakers().set(speakers);
}

// Notes, while it lives, that the work of the hook `speakers` speak for (the innermost still
// running; none outside any hook) waits for `run`'s hook call: by running it, or by waiting for
// its outcome. Once that hook ends, the wait is the running hook's around it (`standing_for`).
class AwaitingUnload {
 public:
  AwaitingUnload(std::shared_ptr<internal::UnloadRun> run,
                 const std::shared_ptr<Speakers>& speakers)
      : run_(std::move(run)), listed_under_(running_speaker(speakers)) {
    if (listed_under_ == nullptr) return;
    ++run_->awaited_by[listed_under_.get()];
    ++listed_under_->run->awaits[run_.get()];
  }
  AwaitingUnload(const AwaitingUnload&) = delete;
  AwaitingUnload& operator=(const AwaitingUnload&) = delete;
  ~AwaitingUnload() {
    if (listed_under_ == nullptr) return;
    forget_one(run_->awaited_by, listed_under_.get());
    if (internal::UnloadRun* hook = standing_for(*listed_under_)) {
      forget_one(hook->awaits, run_.get());
    }
  }

 private:
  template <class Waits>
  static void forget_one(Waits& waits, typename Waits::key_type other) {
    const auto entry = waits.find(other);
    if (--entry->second == 0) waits.erase(entry);
  }

  std::shared_ptr<internal::UnloadRun> run_;
  // The link of the hook the wait was listed under; it keeps the entries valid while they are.
  std::shared_ptr<Speakers> listed_under_;
};

// Hands the waits that `ended`'s hook's work still makes to `around`, the innermost running hook
// around it, or lets them go when there is none: that work speaks for `around` now. The smaller
// list is merged into the larger, so that a wait changes hands at most a logarithmic number of
// times however deep the cascade it outlives.
void hand_on_waits(internal::UnloadRun& ended, internal::UnloadRun* around) {
  if (around != nullptr) {
    if (ended.awaits.size() > around->awaits.size()) std::swap(ended.awaits, around->awaits);
    for (const auto& [awaited, count] : ended.awaits) around->awaits[awaited] += count;
  }
  ended.awaits.clear();
}

// The running unload a wait's entry leads to: the unload waited for, or the hook that waits.
// An unload that is over leads nowhere: the requests still listed on it are about to resume.
const internal::UnloadRun* running_end(internal::UnloadRun& run) {
  return run.over ? nullptr : &run;
}
const internal::UnloadRun* running_end(Speakers& link) { return standing_for(link); }

// The running unloads one unload leads to along one kind of wait (what each waits for, or what
// waits for each), followed one wait at a time.
template <class Waits>
class WaitsWalk {
 public:
  WaitsWalk(const internal::UnloadRun& from, Waits internal::UnloadRun::*along) : along_(along) {
    reach(&from);
  }
  bool ended() const { return pending_.empty(); }
  bool reached(const internal::UnloadRun* run) const { return seen_.contains(run); }
  // Follows one more wait: the unload it leads to when reached for the first time, else null.
  const internal::UnloadRun* step() {
    auto& [next, end] = pending_.back();
    const internal::UnloadRun* to = running_end(*(next++)->first);
    if (next == end) pending_.pop_back();
    if (to == nullptr || !seen_.insert(to).second) return nullptr;
    reach(to);
    return to;
  }

 private:
  void reach(const internal::UnloadRun* run) {
    seen_.insert(run);
    const Waits& waits = run->*along_;
    if (!waits.empty()) pending_.emplace_back(waits.begin(), waits.end());
  }

  Waits internal::UnloadRun::*along_;
  std::vector<std::pair<typename Waits::const_iterator, typename Waits::const_iterator>> pending_;
  host::HashSet<const internal::UnloadRun*> seen_;
};

// Whether `run`, whose hook is running, is `asker` or waits for it through the running unloads
// that wait on each other: a request from `asker`'s hook that waited for `run` would then wait
// for itself. Walks from both ends at once, one wait each in turn, so that the cost is that of
// the end with fewer waits: a hub that many wait for asks at the cost of what it asks for.
bool waits_for(const internal::UnloadRun& run, const internal::UnloadRun* asker) {
  if (asker == nullptr || asker->over) return false;
  if (asker == &run) return true;
  WaitsWalk<internal::Awaits> from_run(run, &internal::UnloadRun::awaits);
  WaitsWalk<internal::AwaitedBy> from_asker(*asker, &internal::UnloadRun::awaited_by);
  while (!from_run.ended() && !from_asker.ended()) {
    const internal::UnloadRun* reached = from_run.step();
    if (reached != nullptr && from_asker.reached(reached)) return true;
    reached = from_asker.step();
    if (reached != nullptr && from_run.reached(reached)) return true;
  }
  return false;
}

// Whether `run` waits for the innermost hook `speakers` speak for that is still running.
bool waits_for(const internal::UnloadRun& run, const std::shared_ptr<Speakers>& speakers) {
  return waits_for(run, running_hook(speakers).get());
}

// An `on_unload` that ended with a CancelledError while its unload's task had no cancel request.
PluginError hook_cancelled_itself(const std::string& name, const async::CancelledError& error) {
  std::string message = "the on_unload hook of plugin " + errors::single_quoted(name) +
                        " ended with a CancelledError of its own";
  if (!error.message().empty()) message += ": " + error.message();
  return PluginError(std::move(message));
}

// Clears the flag however the walk ends.
struct RegisteringFlag {
  bool& flag;
  explicit RegisteringFlag(bool& f) : flag(f) { flag = true; }
  ~RegisteringFlag() { flag = false; }
};

}  // namespace

PluginManager::PluginManager(std::shared_ptr<RegistrationStore> store)
    : store_(store ? std::move(store) : std::make_shared<RegistrationStore>()) {}

void PluginManager::load(std::shared_ptr<Plugin> plugin, const Value& config) {
  if (!plugin) throw host::TypeError("PluginManager::load needs a plugin, got null");
  if (!config.is_null() && !config.is_object()) {
    throw host::TypeError("a plugin configuration must be a map or null");
  }
  std::string name = plugin->name();
  auto copy = std::make_shared<Value>(config.is_null() ? Value::object() : config);
  plugins_.insert_or_assign(name, std::move(plugin));
  configs_.insert_or_assign(std::move(name), std::move(copy));
}

void PluginManager::startup(const std::vector<std::shared_ptr<Plugin>>& plugins) {
  for (const auto& plugin : plugins) load(plugin);
}

std::shared_ptr<Plugin> PluginManager::get(const std::string& name) const {
  const auto* plugin = plugins_.get(name);
  return plugin ? *plugin : nullptr;
}

std::shared_ptr<internal::UnloadRun> PluginManager::running_unload(
    const std::string& name, const std::shared_ptr<Plugin>& plugin) const {
  const auto* entry = unloading_.get(name);
  if (entry == nullptr) return nullptr;
  std::shared_ptr<internal::UnloadRun> run = entry->lock();
  return run != nullptr && !run->over && run->plugin == plugin ? run : nullptr;
}

std::vector<std::string> PluginManager::all() const { return plugins_.keys(); }

std::shared_ptr<Value> PluginManager::config(const std::string& name) const {
  const auto* config = configs_.get(name);
  return config ? *config : std::make_shared<Value>(Value::object());
}

std::vector<std::shared_ptr<CommandRegistration>> PluginManager::commands(
    const std::optional<std::string>& name) const {
  return store_->get_commands(name);
}

std::vector<std::shared_ptr<SchedulerJobRegistration>> PluginManager::scheduler_jobs(
    const std::optional<std::string>& name) const {
  return store_->get_scheduler_jobs(name);
}

void PluginManager::apply(const std::string& name, core::Container& container, Applied& applied) {
  for (const auto& record : store_->get_services(name)) {
    register_service(*record, container);
    applied.services.push_back(record->interface.key);
  }
  applied.emitter = (*container.providers().event_emitter)();
  for (const auto& record : store_->get_event_handlers(name)) {
    applied.emitter->on(record->event_name, record->handler);
    applied.handlers.push_back(record);
  }
  applied.pipeline = (*container.providers().middleware_pipeline)();
  for (const auto& record : store_->get_middleware(name)) {
    applied.pipeline->add(record->middleware);
    applied.middleware.push_back(record->middleware);
  }
}

void PluginManager::withdraw(const Applied& applied, core::Container& container) {
  for (const auto& key : applied.services) container.unregister(key);
  for (const auto& record : applied.handlers) {
    applied.emitter->off(record->event_name, record->handler);
  }
  for (const auto& middleware : applied.middleware) applied.pipeline->remove(middleware);
}

async::Task<void> PluginManager::register_all(core::Container& container) {
  if (registering_) throw host::RuntimeError("PluginManager::register_all is already running");
  RegisteringFlag registering(registering_);
  container_ = &container;
  for (const std::string& name : plugins_.keys()) {
    if (applied_.contains(name)) continue;
    std::shared_ptr<Plugin> plugin = get(name);
    if (!plugin) continue;  // unloaded before it was reached
    Applied applied;
    std::exception_ptr failure;
    try {
      co_await plugin->register_(std::make_shared<Registrar>(name, store_));
      if (!plugins_.contains(name)) {
        store_->remove_all(name);  // unloaded while it registered: nothing of it is applied
        continue;
      }
      apply(name, container, applied);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      withdraw(applied, container);
      store_->remove_all(name);
      std::rethrow_exception(failure);
    }
    applied_.insert_or_assign(name, std::move(applied.services));
  }
}

async::Task<void> PluginManager::unload(std::string name) {
  std::shared_ptr<Plugin> plugin = get(name);
  if (!plugin) co_return;
  // An unload may resume after its host destroyed the manager (pending when the loop ends, woken
  // in the turn the manager went): from then on it has nothing left to touch.
  const std::weak_ptr<const bool> manager_alive = alive_;
  const std::shared_ptr<Speakers> speakers = current_speakers().get();
  while (const std::shared_ptr<internal::UnloadRun> running = running_unload(name, plugin)) {
    // Asked for by the running hook itself, or by a hook that one waits for (an unload it
    // started, or one waiting for that): waiting here would wait for itself, and the running
    // unload withdraws the plugin when its hook ends.
    if (waits_for(*running, speakers)) co_return;
    // One hook call per unload: a second request shares the running one's outcome.
    {
      const AwaitingUnload awaiting(running, speakers);
      co_await running->ended.wait();
    }
    if (running->failure) std::rethrow_exception(running->failure);
    if (running->unloaded || manager_alive.expired()) co_return;
    // That unload's caller gave up before the hook ended: this request runs the hook itself.
    plugin = get(name);
    if (!plugin) co_return;
  }
  auto run = std::make_shared<internal::UnloadRun>();
  run->plugin = plugin;
  unloading_.insert_or_assign(name, run);
  const AwaitingUnload started(run, speakers);
  // Touches only the run it holds, never the manager, and so does every way out by an error: a
  // cancelled unload may end after its host destroyed the manager (an unload still pending when
  // the loop shuts down), and a hook may turn that cancellation into an error of its own.
  struct EndUnloading {
    std::shared_ptr<internal::UnloadRun> run;
    std::shared_ptr<Speakers> speakers;
    // The hooks around this one that ended before it are cut out now (by `standing_for`), so
    // that a chain of unloads each started from the work of the one before keeps none of those
    // that ended; the waits of this hook's work that outlives it pass to the running one.
    ~EndUnloading() {
      run->over = true;
      hand_on_waits(*run, standing_for(*speakers));
      run->ended.set();
    }
  } end_unloading{run, speakers_of(run, speakers)};
  const auto marked = speak_for(end_unloading.speakers);
  async::CancelMark mark;
  try {
    co_await plugin->on_unload();
  } catch (const async::CancelledError& error) {
    current_speakers().reset(marked);
    // This unload's caller gave up: an unload waiting for it runs the hook itself. Any other
    // CancelledError (a worker the hook stopped and awaited) is how the hook ended: a failure of
    // the hook, which no caller may read as a cancel of its own.
    if (mark.caller_cancelled()) throw;
    run->failure = std::make_exception_ptr(hook_cancelled_itself(name, error));
    std::rethrow_exception(run->failure);
  } catch (...) {
    current_speakers().reset(marked);
    run->failure = std::current_exception();
    throw;
  }
  current_speakers().reset(marked);
  if (manager_alive.expired()) co_return;  // a hook that returned once cut
  drop_unloading(name, *run);
  try {
    forget(name);
  } catch (...) {
    run->failure = std::current_exception();
    throw;
  }
  run->unloaded = true;
}

void PluginManager::drop_unloading(const std::string& name, const internal::UnloadRun& run) {
  const auto* entry = unloading_.get(name);
  if (entry != nullptr && entry->lock().get() == &run) unloading_.erase(name);
}

void PluginManager::forget(const std::string& name) {
  if (!plugins_.contains(name)) return;  // another unload finished meanwhile
  if (container_ != nullptr) {
    if (const auto* services = applied_.get(name)) {
      for (const auto& key : *services) container_->unregister(key);
    }
    auto emitter = (*container_->providers().event_emitter)();
    for (const auto& record : store_->get_event_handlers(name)) {
      emitter->off(record->event_name, record->handler);
    }
    auto pipeline = (*container_->providers().middleware_pipeline)();
    for (const auto& record : store_->get_middleware(name)) pipeline->remove(record->middleware);
  }
  applied_.erase(name);
  store_->remove_all(name);
  configs_.erase(name);
  plugins_.erase(name);
}

}  // namespace korvel::plugins
