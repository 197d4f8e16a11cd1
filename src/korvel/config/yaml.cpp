#include "korvel/config/yaml.hpp"

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "korvel/config/internal/yaml_scalars.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::config {

namespace {

constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";
constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";

std::string where(const YAML::Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

[[noreturn]] void fail_at(const YAML::Mark& mark, std::string_view what) {
  throw ValueError(fmt::format("YAML: {} ({})", what, where(mark)));
}

std::size_t count_nodes(const Value& value) {
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const auto& child : value) count += count_nodes(child);
  }
  return count;
}

// Builds one document's Value from parser events. Collections under construction sit on a
// stack; a finished node goes into the collection below it.
class DocumentBuilder : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(const YamlLimits& limits) : limits_(limits) {}

  Value take_result() { return std::move(result_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    finish(nullptr, anchor, mark, false);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) fail_at(mark, "an alias refers to a node that is not finished");
    alias_nodes_ += found->second.nodes;
    if (alias_nodes_ > limits_.max_alias_nodes) {
      fail_at(mark, fmt::format("aliases expand to more than {} nodes", limits_.max_alias_nodes));
    }
    finish(found->second.value, 0, mark, false);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    const bool merge_key = tag == "?" && text == "<<";
    Value value;
    if (tag == "?") {
      value = internal::resolve_plain_scalar(text);
    } else if (tag == "!") {
      value = text;
    } else {
      try {
        value = internal::construct_tagged_scalar(tag, text);
      } catch (const ValueError& e) {
        fail_at(mark, e.message());
      }
    }
    finish(std::move(value), anchor, mark, merge_key);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, Value::array(), kSeqTag);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, Value::object(), kMapTag);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    Value value;
    YAML::anchor_t anchor = 0;
    YAML::Mark mark;
    std::optional<std::string> key{};  // a map's key awaiting its value
    bool key_is_merge = false;         // the awaited value belongs to a merge key (<<)
    std::vector<std::pair<std::string, Value>> merged{};  // entries from merge keys, in order
  };

  struct Anchored {
    Value value;
    std::size_t nodes = 0;
  };

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, Value empty,
            std::string_view standard_tag) {
    if (tag != "?" && tag != "!" && tag != standard_tag) {
      fail_at(mark, fmt::format("could not determine a constructor for the tag {}",
                                host::repr_string(tag)));
    }
    if (stack_.size() >= limits_.max_depth) {
      fail_at(mark, fmt::format("nesting deeper than {} levels", limits_.max_depth));
    }
    stack_.push_back(Frame{.value = std::move(empty), .anchor = anchor, .mark = mark});
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame.merged.empty()) {
      // Merged entries come first; the map's own keys override them in place.
      Value combined = Value::object();
      for (auto& [key, value] : frame.merged) combined[key] = std::move(value);
      for (auto& item : frame.value.items()) combined[item.key()] = std::move(item.value());
      frame.value = std::move(combined);
    }
    finish(std::move(frame.value), frame.anchor, frame.mark, false);
  }

  // Places a finished node into its parent (or makes it the document).
  void finish(Value value, YAML::anchor_t anchor, const YAML::Mark& mark, bool merge_key) {
    if (anchor != 0) anchors_[anchor] = Anchored{value, count_nodes(value)};
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
      return;
    }
    if (!parent.key && !parent.key_is_merge) {
      if (merge_key) {
        parent.key_is_merge = true;
      } else if (value.is_string()) {
        parent.key = value.get<std::string>();
      } else {
        fail_at(mark, fmt::format("a map key must be text, got {}", host::repr(value)));
      }
      return;
    }
    if (parent.key_is_merge) {
      parent.key_is_merge = false;
      merge_into(parent, value, mark);
      return;
    }
    parent.value[*parent.key] = std::move(value);
    parent.key.reset();
  }

  // A merge key's value: one map, or a list of maps of which the earlier ones win.
  static void merge_into(Frame& frame, const Value& value, const YAML::Mark& mark) {
    const auto take = [&](const Value& map) {
      for (const auto& item : map.items()) frame.merged.emplace_back(item.key(), item.value());
    };
    if (value.is_object()) {
      take(value);
      return;
    }
    if (!value.is_array()) fail_at(mark, "a merge key (<<) needs a map or a list of maps");
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
      if (!it->is_object()) fail_at(mark, "a merge key (<<) needs a map or a list of maps");
      take(*it);
    }
  }

  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::size_t alias_nodes_ = 0;
  Value result_;
};

}  // namespace

Value yaml_loads(std::string_view text, const YamlLimits& limits) {
  host::unicode::check_utf8(text);
  std::istringstream stream{std::string(text)};
  try {
    YAML::Parser parser(stream);
    DocumentBuilder builder(limits);
    if (!parser.HandleNextDocument(builder)) return nullptr;
    Value document = builder.take_result();
    DocumentBuilder rest(limits);
    if (parser.HandleNextDocument(rest)) {
      throw ValueError("YAML: expected a single document in the stream, found more");
    }
    return document;
  } catch (const YAML::Exception& e) {
    throw ValueError(fmt::format("YAML: {} ({})", e.msg, where(e.mark)));
  }
}

}  // namespace korvel::config
