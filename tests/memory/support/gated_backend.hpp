// An in-memory backend that parks one chosen call until the test opens it, so that another
// operation runs at that exact point of the parked one.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "korvel/async/event.hpp"
#include "korvel/memory/backend/in_memory.hpp"

namespace korvel::memory::testing {

class GatedBackend : public backend::InMemoryBackend {
 public:
  std::optional<std::string> park_after_get{};   // the id whose next read parks once it has read
  std::optional<std::string> park_before_put{};  // the id whose next write parks before writing
  async::Event parked;                           // set when the chosen call has parked
  async::Event opened;                           // set by the test to let it go on

 protected:
  async::Task<backend::RecordRef> do_get(std::string id, std::string tenant) override {
    backend::RecordRef found = co_await InMemoryBackend::do_get(id, std::move(tenant));
    if (park_after_get == id) {
      park_after_get.reset();
      co_await park();
    }
    co_return found;
  }
  async::Task<void> do_put(MemoryRecord record) override {
    if (park_before_put == record.id) {
      park_before_put.reset();
      co_await park();
    }
    co_await InMemoryBackend::do_put(std::move(record));
  }

 private:
  async::Task<void> park() {
    parked.set();
    co_await opened.wait();
  }
};

}  // namespace korvel::memory::testing
