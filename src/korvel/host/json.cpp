#include "korvel/host/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/internal/escape.hpp"
#include "korvel/host/internal/float_text.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/internal/walk_stack.hpp"

namespace korvel::host {

namespace {

// The writer's output: a chain of chunks written through raw pointers, joined once at the end;
// the first lives in the buffer itself.
// The writer appends a few bytes at a time, where std::string's per-append checks cost more than
// the bytes; and unlike one doubling buffer, the chunks are never copied or zero-filled on the way
// and stay small enough to be recycled by the allocator instead of faulting in fresh pages.
class OutBuffer {
 public:
  OutBuffer() : cursor_(inline_.data()), limit_(inline_.data() + inline_.size()) {}
  // Its pointers lead into itself.
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  // Room for at least `count` more bytes; write there, then `commit` the new end.
  char* room(size_t count) {
    if (count > static_cast<size_t>(limit_ - cursor_)) [[unlikely]]
      next_chunk(count);
    return cursor_;
  }
  void commit(char* end) { cursor_ = end; }

  void put(char c) {
    *room(1) = c;
    ++cursor_;
  }
  // Appends a string literal; its size is known at compile time, so the copy is a few moves.
  template <size_t N>
  void literal(const char (&text)[N]) {
    std::memcpy(room(N - 1), text, N - 1);
    cursor_ += N - 1;
  }
  // Appends a short text (a separator) byte by byte.
  void append(std::string_view text) {
    char* out = room(text.size());
    for (const char c : text) *out++ = c;
    cursor_ = out;
  }

  std::string take() {
    seal();
    size_t total = inline_used_;
    for (const Chunk& chunk : chunks_) total += chunk.used;
    std::string text;
    text.reserve(total);
    text.append(inline_.data(), inline_used_);
    for (const Chunk& chunk : chunks_) text.append(chunk.data.get(), chunk.used);
    return text;
  }

 private:
  // Most texts (arguments, ids, small records) fit here and take no chunk at all.
  static constexpr size_t kInlineBytes = 256;
  static constexpr size_t kFirstChunk = size_t{1} << 12;
  static constexpr size_t kLargestChunk = size_t{1} << 16;

  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t used;
  };

  void seal() {
    if (chunks_.empty()) {
      inline_used_ = static_cast<size_t>(cursor_ - inline_.data());
    } else {
      chunks_.back().used = static_cast<size_t>(cursor_ - chunks_.back().data.get());
    }
  }

  [[gnu::noinline]] void next_chunk(size_t count) {
    seal();
    const size_t size = std::max(
        chunks_.empty() ? kFirstChunk : std::min(kLargestChunk, 2 * chunks_.back().used), count);
    chunks_.push_back(Chunk{std::unique_ptr<char[]>(new char[size]), 0});
    cursor_ = chunks_.back().data.get();
    limit_ = cursor_ + size;
  }

  std::array<char, kInlineBytes> inline_;
  size_t inline_used_ = 0;
  std::vector<Chunk> chunks_;
  char* cursor_;
  char* limit_;
};

// Source bytes of a string written per request for output room.
constexpr std::ptrdiff_t kStringSegment = 4096;

// For each byte: false = copied as is, true = needs an escape or (non-ASCII) UTF-8 validation.
// One table per mode: DEL is escaped only with ensure_ascii.
constexpr std::array<bool, 256> make_escape_table(bool ensure_ascii) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || (ensure_ascii && c == 0x7F);
  }
  return table;
}
constexpr auto kEscapeAscii = make_escape_table(true);
constexpr auto kEscapeBasic = make_escape_table(false);

// `\uXXXX` for one UTF-16 code unit.
char* write_u_escape(char* out, uint32_t unit) {
  return internal::write_hex_escape(out, 'u', unit, 4);
}

class JsonWriter {
 public:
  explicit JsonWriter(const JsonDumpOptions& options)
      : options_(options), escape_(options.ensure_ascii ? kEscapeAscii : kEscapeBasic) {
    if (options.separators) {
      item_separator_ = options.separators->item;
      key_separator_ = options.separators->key;
    } else {
      item_separator_ = options.indent ? "," : ", ";
      key_separator_ = ": ";
    }
  }

  // Lists and maps are walked with a stack of their own, so that no depth of nesting recurses.
  std::string run(const Value& value) {
    internal::WalkStack<Open> open;
    const Value* item = &value;
    for (;;) {
      if (item != nullptr && item->is_structured()) {
        open_container(*item, open);
      } else if (item != nullptr) {
        write_plain(*item);
      }
      if (open.empty()) return out_.take();
      item = next_item(open);
    }
  }

 private:
  // A list or map being written: the index of its next item and, for a map written with sorted
  // keys, where its entries start in `sorted_` (else kUnsorted).
  struct Open {
    const Value* container;
    size_t next;
    size_t sorted_from;
  };
  static constexpr size_t kUnsorted = static_cast<size_t>(-1);

  void write_plain(const Value& value) {
    switch (value.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        return out_.literal("null");
      case Value::value_t::boolean:
        return value.get<bool>() ? out_.literal("true") : out_.literal("false");
      case Value::value_t::number_integer:
        return write_integer(value.get<int64_t>());
      case Value::value_t::number_unsigned:
        return write_integer(value.get<uint64_t>());
      case Value::value_t::number_float:
        return write_float(value.get<double>());
      case Value::value_t::string:
        return write_string(value.get_ref<const std::string&>());
      case Value::value_t::array:
      case Value::value_t::object:
        return;
      case Value::value_t::binary:
        throw TypeError("Object of type bytes is not JSON serializable");
    }
  }

  template <typename Int>
  void write_integer(Int number) {
    char* at = out_.room(24);
    out_.commit(std::to_chars(at, at + 24, number).ptr);
  }

  void write_float(double number) {
    if (std::isfinite(number)) {
      char* at = out_.room(internal::kFloatReprCapacity);
      return out_.commit(internal::write_float_repr(at, number));
    }
    if (!options_.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
    if (std::isnan(number)) return out_.literal("NaN");
    return number > 0 ? out_.literal("Infinity") : out_.literal("-Infinity");
  }

  void write_string(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    out_.put('"');
    // In segments, so that the room asked for stays small however long the text is.
    while (p < end) {
      const auto* segment_end = p + std::min<std::ptrdiff_t>(end - p, kStringSegment);
      // Each byte becomes at most six; a code point starting in the segment may end 3 bytes past.
      char* out = out_.room(6 * static_cast<size_t>(segment_end - p + 3));
      while (p < segment_end) {
        // Byte by byte: runs are short (keys, words), where a memcpy call costs more than it saves.
        while (p < segment_end && !escape_[*p]) *out++ = static_cast<char>(*p++);
        if (p == segment_end) break;
        if (*p < 0x80) {
          out = write_ascii_escape(out, *p++);
        } else {
          out = write_non_ascii(out, p, text);
        }
      }
      out_.commit(out);
    }
    out_.put('"');
  }

  static char* write_ascii_escape(char* out, unsigned char c) {
    char shorthand = 0;
    switch (c) {
      case '"':
        shorthand = '"';
        break;
      case '\\':
        shorthand = '\\';
        break;
      case '\n':
        shorthand = 'n';
        break;
      case '\r':
        shorthand = 'r';
        break;
      case '\t':
        shorthand = 't';
        break;
      case '\b':
        shorthand = 'b';
        break;
      case '\f':
        shorthand = 'f';
        break;
      default:
        return write_u_escape(out, c);
    }
    out[0] = '\\';
    out[1] = shorthand;
    return out + 2;
  }

  // Writes the code point at `p` (advancing it) raw or, with ensure_ascii, as `\u` escapes.
  char* write_non_ascii(char* out, const unsigned char*& p, const std::string& text) const {
    const auto pos = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(text.data()));
    const internal::Utf8Step step = internal::decode_utf8(text, pos, internal::Surrogates::allow);
    if (step.fault != internal::Utf8Fault::none) {
      throw ValueError(
          fmt::format("string is not valid UTF-8: byte 0x{:02x} at offset {}", *p, pos));
    }
    if (!options_.ensure_ascii) {
      std::memcpy(out, p, step.length);
      p += step.length;
      return out + step.length;
    }
    p += step.length;
    const char32_t code_point = step.code_point;
    if (code_point < 0x10000) return write_u_escape(out, code_point);
    const uint32_t offset = code_point - 0x10000;
    out = write_u_escape(out, 0xD800 | (offset >> 10));
    return write_u_escape(out, 0xDC00 | (offset & 0x3FF));
  }

  void write_newline_indent(size_t level) {
    const size_t width = static_cast<size_t>(std::max(*options_.indent, 0)) * level;
    char* at = out_.room(width + 1);
    *at = '\n';
    std::memset(at + 1, ' ', width);
    out_.commit(at + 1 + width);
  }

  // Between items: the item separator, then (when indenting) a new line at `level`.
  void write_item_separator(size_t level) {
    out_.append(item_separator_);
    if (options_.indent) write_newline_indent(level);
  }

  // Writes the opening of `container`, nested in the `open` ones, and opens it in turn unless it
  // is empty (then it is written whole).
  void open_container(const Value& container, internal::WalkStack<Open>& open) {
    const size_t level = open.size();
    if (level >= options_.max_depth) {
      throw ValueError(
          fmt::format("Nesting deeper than the limit of {} levels cannot be written "
                      "(JsonDumpOptions::max_depth)",
                      options_.max_depth));
    }
    const bool is_list = container.is_array();
    if (container.empty()) return is_list ? out_.literal("[]") : out_.literal("{}");
    out_.put(is_list ? '[' : '{');
    if (options_.indent) write_newline_indent(level + 1);
    Open opened{&container, 0, kUnsorted};
    if (!is_list && options_.sort_keys) {
      const auto& entries = container.get_ref<const Value::object_t&>();
      opened.sorted_from = sorted_.size();
      // Grown by push_back alone: reserving the exact room of each map would move the entries of
      // every map around it once per level, a cost quadratic in the depth.
      for (const auto& entry : entries) sorted_.push_back(&entry);
      std::sort(sorted_.begin() + static_cast<std::ptrdiff_t>(opened.sorted_from), sorted_.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    open.push(opened);
  }

  // Writes what comes before the next item of the innermost open container (a separator, a
  // map's key) and returns that item; or closes the container when it has no more and returns
  // nullptr.
  const Value* next_item(internal::WalkStack<Open>& open) {
    Open& top = open.top();
    const size_t level = open.size() - 1;
    const bool is_list = top.container->is_array();
    if (top.next == top.container->size()) {
      if (options_.indent) write_newline_indent(level);
      out_.put(is_list ? ']' : '}');
      if (top.sorted_from != kUnsorted) sorted_.resize(top.sorted_from);
      open.pop();
      return nullptr;
    }
    if (top.next > 0) write_item_separator(level + 1);
    const size_t index = top.next++;
    if (is_list) return &top.container->get_ref<const Value::array_t&>()[index];
    const auto& entry = top.sorted_from == kUnsorted
                            ? *(top.container->get_ref<const Value::object_t&>().begin() +
                                static_cast<std::ptrdiff_t>(index))
                            : *sorted_[top.sorted_from + index];
    write_string(entry.first);
    out_.append(key_separator_);
    return &entry.second;
  }

  const JsonDumpOptions& options_;
  const std::array<bool, 256>& escape_;
  std::string item_separator_;
  std::string key_separator_;
  OutBuffer out_;
  // The entries of the open maps written with sorted keys, each map's in key order, innermost
  // last.
  std::vector<const Value::object_t::value_type*> sorted_;
};

}  // namespace

std::string json_dumps(const Value& value, const JsonDumpOptions& options) {
  return JsonWriter(options).run(value);
}

}  // namespace korvel::host
