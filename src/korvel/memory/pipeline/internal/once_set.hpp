// A process-wide set of keys already reported by a once-per-process warning; it only grows.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace korvel::memory::pipeline::internal {

template <class Key>
class BasicOnceSet {
 public:
  // True the first time `key` is offered in this process.
  bool first(const Key& key) {
    std::lock_guard guard(mutex_);
    return keys_.insert(key).second;
  }

 private:
  std::mutex mutex_;
  std::set<Key> keys_;
};

using OnceSet = BasicOnceSet<std::string>;

}  // namespace korvel::memory::pipeline::internal
