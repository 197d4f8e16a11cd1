// A registry of the host's own in front of the library's, as a remote directory behaves across a
// network: calls that answer late or never, reads that fail, a registration that stores and then
// fails. For the suites on calls given up and on load slots.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/event.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/events/emitter.hpp"
#include "korvel/swarm/registry/in_memory.hpp"
#include "korvel/swarm/types/errors.hpp"
#include "swarm/support.hpp"

namespace korvel::swarm::test {

enum class Answer { AT_ONCE, LATE, NEVER };

// How the directory answers. Late is 50 ms; every call not named answers at once.
struct Link {
  // A registration before it stores, and once it has stored (an audit written afterwards).
  Answer before_store = Answer::AT_ONCE;
  Answer after_store = Answer::AT_ONCE;
  // The read right after a store.
  Answer read_after_store = Answer::AT_ONCE;
  // Every read takes this long first.
  double read_ms = 0;
  // A list is read at once and handed back this much later (a round trip).
  double list_answer_ms = 0;
  // Reads of this namespace raise (the directory dropped it); none when unset.
  std::optional<std::string> unreadable;
  // Reads of this namespace never answer (its shard is down); none when unset.
  std::optional<std::string> unanswered;
  // The next this many reads raise (the directory's transient error).
  int failing_reads = 0;
  // The next registration stores and then raises, and so does the read after it (a blip).
  bool store_then_fail = false;
  // What raises raises the directory client's own CancelledError rather than a SwarmError.
  bool own_cancel = false;
};

// Counts one call of the registry under way for its lifetime.
class UnderWay {
 public:
  explicit UnderWay(std::shared_ptr<std::int64_t> count) : count_(std::move(count)) { ++*count_; }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  ~UnderWay() { --*count_; }

 private:
  std::shared_ptr<std::int64_t> count_;
};

inline async::Task<void> answer(Answer how, std::shared_ptr<async::Event> never) {
  if (how == Answer::LATE) co_await async::sleep(50);
  if (how == Answer::NEVER) co_await never->wait();
}

// A remote directory in front of the library's registry, counting its calls under way.
class RemoteRegistry : public interfaces::AgentOrganizationRegistry {
 public:
  Link link;
  std::shared_ptr<std::int64_t> under_way = std::make_shared<std::int64_t>(0);
  std::shared_ptr<registry::InMemoryAgentOrganizationRegistry> inner =
      std::make_shared<registry::InMemoryAgentOrganizationRegistry>();

 protected:
  async::Task<void> do_register(interfaces::OrganizationPtr descriptor,
                                interfaces::Tenant tenant) override {
    const UnderWay call(under_way);
    co_await answer(link.before_store, never_);
    co_await inner->register_(std::move(descriptor), std::move(tenant));
    just_stored_ = true;
    if (std::exchange(link.store_then_fail, false)) {
      link.failing_reads = 1;
      fail("directory: connection reset");
    }
    co_await answer(link.after_store, never_);
  }
  async::Task<void> do_unregister(std::string id, interfaces::Tenant tenant) override {
    co_await inner->unregister(std::move(id), std::move(tenant));
  }
  async::Task<interfaces::OrganizationPtr> do_get(std::string id,
                                                  interfaces::Tenant tenant) override {
    const UnderWay call(under_way);
    if (link.read_ms > 0) co_await async::sleep(link.read_ms);
    if (link.unreadable && tenant == link.unreadable) {
      fail("namespace " + *tenant + " is unreadable");
    }
    if (link.failing_reads > 0) {
      --link.failing_reads;
      fail("directory: try again");
    }
    if (link.unanswered && tenant == link.unanswered) co_await never_->wait();
    const Answer how = just_stored_ ? link.read_after_store : Answer::AT_ONCE;
    just_stored_ = false;
    co_await answer(how, never_);
    co_return inner->find(id, tenant);
  }
  async::Task<interfaces::OrganizationList> do_list_organizations(
      std::optional<std::string> domain, interfaces::Tenant tenant) override {
    interfaces::OrganizationList read = inner->members(domain, tenant);
    if (link.list_answer_ms > 0) co_await async::sleep(link.list_answer_ms);
    co_return read;
  }
  async::Task<interfaces::OrganizationList> do_find_by_domain(std::string domain,
                                                              interfaces::Tenant tenant) override {
    co_return inner->members(domain, tenant);
  }

 private:
  void fail(std::string what) const {
    if (link.own_cancel) throw async::CancelledError("the directory client's own worker ended");
    throw types::SwarmError(std::move(what));
  }

  bool just_stored_ = false;
  std::shared_ptr<async::Event> never_ = std::make_shared<async::Event>();
};

inline interfaces::OrganizationPtr worker() {
  return org({.organization_id = "w", .max_concurrent = 1});
}

inline interfaces::TaskPtr task(std::string id) {
  return std::make_shared<types::Task>(types::Task{.task_id = std::move(id)});
}

// An event bus whose handler of completions takes `ms` (longer than the callers wait).
inline std::shared_ptr<events::EventEmitter> slow_completion_events(double ms = 10'000) {
  auto bus = std::make_shared<events::EventEmitter>();
  bus->on("swarm.distribution.completed",
          events::make_handler([ms](events::Event&) { return async::sleep(ms); }));
  return bus;
}

}  // namespace korvel::swarm::test
