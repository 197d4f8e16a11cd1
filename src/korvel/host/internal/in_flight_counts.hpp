// Runs admitted but not yet finished, counted per key (an execution id), so that a budget can
// count them beside the runs already recorded. A `Slot` holds one place from `enter` until it is
// released or destroyed, so a caller cancelled mid-run gives its place back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "korvel/host/text_hash.hpp"

namespace korvel::host::internal {

class InFlightCounts {
 public:
  class Slot {
   public:
    Slot(InFlightCounts& counts, std::string key) : counts_(counts), key_(std::move(key)) {
      ++counts_.counts_[key_];
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    // Gives the place back now; later calls and the destructor do nothing more.
    void release() {
      if (released_) return;
      released_ = true;
      const auto found = counts_.counts_.find(key_);
      if (--found->second == 0) counts_.counts_.erase(found);
    }

   private:
    InFlightCounts& counts_;
    std::string key_;
    bool released_ = false;
  };

  // The runs of `key` holding a place now.
  std::int64_t count(const std::string& key) const {
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  host::TextHashMap<std::int64_t> counts_;
};

}  // namespace korvel::host::internal
