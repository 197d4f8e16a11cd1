#include "korvel/runtime/prediction/internal/support.hpp"

#include <algorithm>

#include "korvel/host/hash_tables.hpp"
#include "korvel/host/text_hash.hpp"

namespace korvel::runtime::prediction::internal {
namespace {

// Keys over the views' own texts: the views outlive one count, so nothing is copied.
using GroupKey = std::pair<bool, std::string_view>;
using ClassKey = std::optional<std::string_view>;

struct GroupHash {
  std::size_t operator()(const GroupKey& g) const {
    return static_cast<std::size_t>(host::text_hash(g.second)) ^ static_cast<std::size_t>(g.first);
  }
};

struct ClassHash {
  std::size_t operator()(const ClassKey& c) const {
    return c ? static_cast<std::size_t>(host::text_hash(*c)) : 0x9e3779b9u;
  }
};

GroupKey group_key(const PredictionView& view) {
  const Prediction& p = view.prediction();
  if (p.hypothesis_set()) return {false, *p.hypothesis_set()};
  return {true, p.id()};
}

ClassKey class_key(const PredictionView& view) {
  const auto& cls = view.prediction().reference_class();
  return cls ? ClassKey(*cls) : std::nullopt;
}

constexpr std::size_t FREE = static_cast<std::size_t>(-1);

}  // namespace

ViewSplit partition_views(std::span<const ViewRow> rows) {
  ViewSplit split;
  for (const ViewRow& row : rows) {
    if (const auto* view = std::get_if<PredictionView>(&row)) {
      split.readable.push_back(view);
    } else {
      split.unreadable.push_back(&std::get<UnreadablePrediction>(row));
    }
  }
  return split;
}

IndependenceGroup independence_group(const PredictionView& view) {
  const Prediction& p = view.prediction();
  if (p.hypothesis_set()) return {false, *p.hypothesis_set()};
  return {true, p.id()};
}

std::vector<const PredictionView*> in_namespace(std::span<const PredictionView* const> views,
                                                const std::string& ns) {
  std::vector<const PredictionView*> mine;
  for (const PredictionView* view : views) {
    if (view->prediction().tenant() == ns) mine.push_back(view);
  }
  return mine;
}

std::int64_t independent_support(std::span<const PredictionView* const> views) {
  // Groups and classes become dense indices in order of first appearance; each group keeps
  // its distinct classes in that order.
  host::HashMap<GroupKey, std::size_t, GroupHash> group_index;
  host::HashMap<ClassKey, std::size_t, ClassHash> class_index;
  group_index.reserve(views.size());
  class_index.reserve(views.size());
  std::vector<std::vector<std::size_t>> options;
  for (const PredictionView* view : views) {
    auto [g, new_group] = group_index.try_emplace(group_key(*view), options.size());
    if (new_group) options.emplace_back();
    auto [c, new_class] = class_index.try_emplace(class_key(*view), class_index.size());
    std::vector<std::size_t>& classes = options[g->second];
    if (new_class || std::find(classes.begin(), classes.end(), c->second) == classes.end()) {
      classes.push_back(c->second);
    }
  }

  std::vector<std::size_t> holder(class_index.size(), FREE);
  std::vector<std::size_t> seen_in(class_index.size(), FREE);  // the search that tried it
  struct Entry {
    std::size_t group;
    std::size_t cursor;
  };
  std::vector<Entry> stack;
  std::vector<std::pair<std::size_t, std::size_t>> path;
  std::int64_t total = 0;
  for (std::size_t start = 0; start < options.size(); ++start) {
    stack.assign(1, Entry{start, 0});
    path.clear();
    bool found = false;
    while (!stack.empty()) {
      Entry& top = stack.back();
      const std::vector<std::size_t>& classes = options[top.group];
      bool stepped = false;
      while (top.cursor < classes.size()) {
        const std::size_t cls = classes[top.cursor++];
        if (seen_in[cls] == start) continue;
        seen_in[cls] = start;
        path.emplace_back(top.group, cls);
        if (holder[cls] == FREE) {
          found = true;
        } else {
          stack.push_back(Entry{holder[cls], 0});  // may move `top`: not used after this
        }
        stepped = true;
        break;
      }
      if (found) break;
      if (!stepped) {
        stack.pop_back();
        if (!path.empty()) path.pop_back();
      }
    }
    if (found) {
      for (const auto& [group, cls] : path) holder[cls] = group;
      ++total;
    }
  }
  return total;
}

}  // namespace korvel::runtime::prediction::internal
