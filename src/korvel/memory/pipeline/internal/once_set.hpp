// A process-wide set of names already reported by a once-per-process warning; it only grows.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace korvel::memory::pipeline::internal {

class OnceSet {
 public:
  // True the first time `name` is offered in this process.
  bool first(const std::string& name) {
    std::lock_guard guard(mutex_);
    return names_.insert(name).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

}  // namespace korvel::memory::pipeline::internal
