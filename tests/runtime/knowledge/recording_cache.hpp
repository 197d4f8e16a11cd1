// An in-process cache provider for the knowledge integration tests: a plain map that records the
// time-to-live of every write, optionally without prefix deletion or failing every call.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "korvel/foundation/cache/provider.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::runtime::knowledge::test {

class RecordingCache : public foundation::cache::CacheProvider {
 public:
  explicit RecordingCache(bool prefix_capable = true) : prefix_capable_(prefix_capable) {}

  std::map<std::string, Value> entries;
  std::map<std::string, std::optional<double>> ttls;
  bool failing = false;
  int reads = 0;
  int writes = 0;

  async::Task<foundation::cache::CachedValue> get(std::string_view key) override {
    ++reads;
    fail_if_down();
    const auto found = entries.find(std::string(key));
    co_return found == entries.end() ? nullptr : std::make_shared<const Value>(found->second);
  }
  async::Task<void> set(std::string key, Value value, std::optional<double> ttl) override {
    ++writes;
    fail_if_down();
    ttls[key] = ttl;
    entries[std::move(key)] = std::move(value);
    co_return;
  }
  async::Task<bool> delete_(std::string_view key) override {
    fail_if_down();
    co_return entries.erase(std::string(key)) > 0;
  }
  async::Task<bool> exists(std::string_view key) override {
    co_return entries.contains(std::string(key));
  }
  async::Task<void> clear() override {
    entries.clear();
    co_return;
  }
  async::Task<long long> delete_prefix(std::string_view prefix) override {
    if (!prefix_capable_) co_return co_await CacheProvider::delete_prefix(prefix);
    long long removed = 0;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->first.starts_with(prefix)) {
        it = entries.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    co_return removed;
  }
  bool supports_delete_prefix() const noexcept override { return prefix_capable_; }

 private:
  void fail_if_down() const {
    if (failing) throw RuntimeError("cache unreachable");
  }
  bool prefix_capable_;
};

}  // namespace korvel::runtime::knowledge::test
