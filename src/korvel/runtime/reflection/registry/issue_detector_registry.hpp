// The in-memory registry of issue detectors, by name, in the order each name was first registered.
//
// Names are compared whole and exactly (the empty text included); registering a present name
// replaces its item in place. Items are held shared, never copied or inspected (a null one is
// stored like any other); a missing name answers null. Nothing is removed or evicted.
//
//   InMemoryIssueDetectorRegistry registry;
//   registry.register_("mine", nullptr);  // any detector, a null one included
//   registry.has("mine");                 // true
//   registry.get("other");                // null
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/internal/named_items.hpp"
#include "korvel/runtime/reflection/interfaces/issue_detector.hpp"

namespace korvel::runtime::reflection::registry {

class InMemoryIssueDetectorRegistry {
 public:
  using Item = std::shared_ptr<interfaces::IssueDetectorInterface>;

  // Stores `detector` under `name`; a present name keeps its place with the new item.
  void register_(std::string name, Item detector) {
    items_.put(std::move(name), std::move(detector));
  }

  // The detector under exactly `name`, or null.
  Item get(const std::string& name) const { return items_.get(name); }

  // Every name in registration order, as a new list.
  std::vector<std::string> list_names() const { return items_.names(); }

  // Whether exactly `name` is registered (also with a null item).
  bool has(const std::string& name) const { return items_.has(name); }

 private:
  host::internal::NamedItems<Item> items_;
};

}  // namespace korvel::runtime::reflection::registry
