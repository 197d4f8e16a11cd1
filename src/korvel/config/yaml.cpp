#include "korvel/config/yaml.hpp"

#include <algorithm>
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
#include "korvel/host/text_hash.hpp"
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

// The parser takes a document that starts with NUL bytes for UTF-16 or UTF-32 and would hand
// back text that is not UTF-8; YAML allows no NUL character anywhere, so refuse it up front.
void refuse_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return;
  const std::string_view before = text.substr(0, nul);
  const std::size_t line_start = before.rfind('\n');
  YAML::Mark mark;
  mark.line = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  mark.column = static_cast<int>(line_start == std::string_view::npos ? nul : nul - line_start - 1);
  fail_at(mark, "the NUL character is not allowed");
}

// The parser writes the escapes \N and \_ as the single bytes 0x85 and 0xA0 (their Latin-1
// form) and everything else as UTF-8. Since what precedes such a byte is always whole
// sequences, a byte in the continuation range at the start of a sequence is one of them, and
// becomes the code point it names.
std::string escapes_as_utf8(std::string text) {
  if (host::unicode::is_valid_utf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80    ? 1
                               : byte >= 0xF0 ? 4
                               : byte >= 0xE0 ? 3
                               : byte >= 0xC0 ? 2
                                              : 0;
    if (length == 0) {
      out.push_back(static_cast<char>(0xC2));
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// What a finished node adds to the document: its nodes, the bytes of its text (scalars and map
// keys) and its height (0 for a scalar, 1 for a flat collection).
struct Extent {
  std::size_t nodes = 1;
  std::size_t bytes = 0;
  std::size_t height = 0;
};

// A map's entries in order with an index by key, so that building a map of n keys (and merging
// maps into it) costs O(n): a later value for a key replaces the earlier one in its place.
class Entries {
 public:
  void set(std::string key, Value value) {
    const auto [found, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(key), std::move(value));
    } else {
      entries_[found->second].second = std::move(value);
    }
  }
  bool empty() const noexcept { return entries_.empty(); }

  // Takes every entry of `other` through `set`, in order.
  void set_all(Entries&& other) {
    for (auto& [key, value] : other.entries_) set(std::move(key), std::move(value));
  }

  Value take_map() {
    Value map = Value::object();
    auto& object = map.get_ref<Value::object_t&>();
    object.reserve(entries_.size());
    // Keys are distinct here, so the map's own (linear) look-up is skipped.
    for (auto& [key, value] : entries_) object.emplace_back(std::move(key), std::move(value));
    return map;
  }

 private:
  std::vector<std::pair<std::string, Value>> entries_;
  host::TextHashMap<std::size_t> index_;
};

// Builds one document's Value from parser events. Collections under construction sit on a
// stack; a finished node goes into the collection below it. Every node placed is measured, so
// the depth and size of the document as built (aliases expanded) stay within the limits.
class DocumentBuilder : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(const YamlLimits& limits) : limits_(limits) {}

  Value take_result() { return std::move(result_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    finish(nullptr, Extent{}, anchor, mark, false);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) fail_at(mark, "an alias refers to a node that is not finished");
    const Extent& extent = found->second.extent;
    alias_nodes_ += extent.nodes;
    if (alias_nodes_ > limits_.max_alias_nodes) {
      fail_at(mark, fmt::format("aliases expand to more than {} nodes", limits_.max_alias_nodes));
    }
    add_bytes(extent.bytes, mark);
    finish(found->second.value, extent, 0, mark, false);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    const bool merge_key = tag == "?" && text == "<<";
    Value value;
    try {
      if (tag == "?") {
        value = internal::resolve_plain_scalar(text);
      } else if (tag == "!") {
        value = escapes_as_utf8(text);
      } else {
        value = internal::construct_tagged_scalar(tag, escapes_as_utf8(text));
      }
    } catch (const ValueError& e) {
      fail_at(mark, e.message());
    }
    const Extent extent{.bytes =
                            value.is_string() ? value.get_ref<const std::string&>().size() : 0};
    add_bytes(extent.bytes, mark);
    finish(std::move(value), extent, anchor, mark, merge_key);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, false, kSeqTag);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, true, kMapTag);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    bool is_map = false;
    Value list = Value::array();
    Entries entries{};
    Entries merged{};  // entries from merge keys, in order
    Extent extent{.height = 1};
    YAML::anchor_t anchor = 0;
    YAML::Mark mark;
    std::optional<std::string> key{};  // a map's key awaiting its value
    bool key_is_merge = false;         // the awaited value belongs to a merge key (<<)
  };

  struct Anchored {
    Value value;
    Extent extent;
  };

  void add_bytes(std::size_t bytes, const YAML::Mark& mark) {
    bytes_ += bytes;
    if (bytes_ > limits_.max_bytes) {
      fail_at(mark,
              fmt::format("the document holds more than {} bytes of text", limits_.max_bytes));
    }
  }

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, bool is_map,
            std::string_view standard_tag) {
    if (tag != "?" && tag != "!" && tag != standard_tag) {
      fail_at(mark, fmt::format("could not determine a constructor for the tag {}",
                                host::repr_string(tag)));
    }
    if (stack_.size() >= limits_.max_depth) fail_deep(mark);
    stack_.push_back(Frame{.is_map = is_map, .anchor = anchor, .mark = mark});
  }

  [[noreturn]] void fail_deep(const YAML::Mark& mark) const {
    fail_at(mark, fmt::format("nesting deeper than {} levels", limits_.max_depth));
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Value value;
    if (!frame.is_map) {
      value = std::move(frame.list);
    } else if (frame.merged.empty()) {
      value = frame.entries.take_map();
    } else {
      // Merged entries come first; the map's own keys override them in place.
      frame.merged.set_all(std::move(frame.entries));
      value = frame.merged.take_map();
    }
    finish(std::move(value), frame.extent, frame.anchor, frame.mark, false);
  }

  // Places a finished node into its parent (or makes it the document).
  void finish(Value value, const Extent& extent, YAML::anchor_t anchor, const YAML::Mark& mark,
              bool merge_key) {
    // An alias puts a whole subtree where it stands, so depth is checked as nodes land.
    if (stack_.size() + extent.height > limits_.max_depth) fail_deep(mark);
    if (anchor != 0) anchors_[anchor] = Anchored{value, extent};
    if (stack_.empty()) {
      result_ = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    parent.extent.nodes += extent.nodes;
    parent.extent.bytes += extent.bytes;
    parent.extent.height = std::max(parent.extent.height, extent.height + 1);
    if (!parent.is_map) {
      parent.list.push_back(std::move(value));
      return;
    }
    if (!parent.key && !parent.key_is_merge) {
      if (merge_key) {
        parent.key_is_merge = true;
      } else if (value.is_string()) {
        parent.key = std::move(value.get_ref<std::string&>());
      } else {
        fail_at(mark, fmt::format("a map key must be text, got {}", host::repr(value)));
      }
      return;
    }
    if (parent.key_is_merge) {
      parent.key_is_merge = false;
      merge_into(parent, std::move(value), mark);
      return;
    }
    parent.entries.set(std::move(*parent.key), std::move(value));
    parent.key.reset();
  }

  // A merge key's value: one map, or a list of maps of which the earlier ones win.
  static void merge_into(Frame& frame, Value value, const YAML::Mark& mark) {
    const auto take = [&](Value& map) {
      for (auto& [key, item] : map.get_ref<Value::object_t&>()) {
        frame.merged.set(key, std::move(item));
      }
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
  std::size_t bytes_ = 0;
  Value result_;
};

}  // namespace

Value yaml_loads(std::string_view text, const YamlLimits& limits) {
  host::unicode::check_utf8(text);
  refuse_nul(text);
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
