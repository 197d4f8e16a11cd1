// `json_loads` (declared in json.hpp): a reader that builds `Value` directly, with the host's
// acceptance rules and error messages.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/internal/keyed_hash.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/json.hpp"

namespace korvel::host {

JsonDecodeError::JsonDecodeError(std::string msg, size_t position, size_t line, size_t column)
    : ValueError(fmt::format("{}: line {} column {} (char {})", msg, line, column, position)),
      msg_(std::move(msg)),
      position_(position),
      line_(line),
      column_(column) {}

namespace {

// The index of a map's keys while it is read, hashed under the process's key so that no outsider
// can pick keys that share a bucket.
using KeyIndex = std::unordered_map<std::string, size_t, internal::KeyedTextHash>;

// Maps with more entries than this find duplicate keys through a hash index instead of a scan, so
// hostile text with many keys costs linear time, not quadratic.
constexpr size_t kLinearKeyScanLimit = 16;

// Bytes a string copies through unchanged: not the quote, a backslash, a control character or a
// non-ASCII byte (which needs UTF-8 validation).
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}
constexpr auto kPlain = make_plain_table();

// The character a one-letter escape stands for, or 0 when `kind` names none.
char unescaped(char kind) {
  switch (kind) {
    case '"':
    case '\\':
    case '/':
      return kind;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keys stay movable here (a map's own keys are const), so the scratch stack grows by moving.
using Entries = std::vector<std::pair<std::string, Value>>;

// A list or map under construction. Its items wait in the reader's scratch stacks from `start` on
// and move into the container, allocated once at its full size, when it closes.
struct Frame {
  bool is_list;
  size_t start;
  // In a map: the key awaiting its value, and past kLinearKeyScanLimit keys an index of the keys.
  std::string key;
  std::unique_ptr<KeyIndex> key_index;
};

class JsonReader {
 public:
  JsonReader(std::string_view text, const JsonLoadOptions& options)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  Value run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
    }
    skip_whitespace();
    Value result = read_document();
    skip_whitespace();
    if (p_ != end_) fail("Extra data", p_);
    return result;
  }

 private:
  [[noreturn]] void fail(std::string_view message, const char* at) const {
    const size_t position = internal::count_code_points(std::string_view(begin_, at - begin_));
    const char* line_start = begin_;
    size_t line = 1;
    for (const char* c = begin_; c < at; ++c) {
      if (*c == '\n') {
        ++line;
        line_start = c + 1;
      }
    }
    const size_t column =
        internal::count_code_points(std::string_view(line_start, at - line_start)) + 1;
    throw JsonDecodeError(std::string(message), position, line, column);
  }

  void skip_whitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool at(char c) const { return p_ < end_ && *p_ == c; }

  void open(bool is_list) {
    if (stack_.size() >= options_.max_depth) {
      fail(fmt::format("Nesting deeper than the limit of {} levels (JsonLoadOptions::max_depth)",
                       options_.max_depth),
           p_);
    }
    ++p_;
    stack_.push_back(Frame{is_list, is_list ? items_.size() : entries_.size(), {}, nullptr});
  }

  void add(Frame& frame, Value&& item) {
    if (frame.is_list) {
      items_.push_back(std::move(item));
      return;
    }
    // Duplicate keys: the last value wins, in the first one's place.
    if (frame.key_index) {
      const auto [slot, inserted] = frame.key_index->try_emplace(frame.key, entries_.size());
      if (!inserted) {
        entries_[slot->second].second = std::move(item);
        return;
      }
    } else {
      for (size_t i = frame.start; i < entries_.size(); ++i) {
        if (entries_[i].first == frame.key) {
          entries_[i].second = std::move(item);
          return;
        }
      }
      if (entries_.size() - frame.start == kLinearKeyScanLimit) index_keys(frame);
    }
    entries_.emplace_back(std::move(frame.key), std::move(item));
  }

  void index_keys(Frame& frame) {
    frame.key_index = std::make_unique<KeyIndex>();
    for (size_t i = frame.start; i < entries_.size(); ++i) {
      frame.key_index->emplace(entries_[i].first, i);
    }
    frame.key_index->emplace(frame.key, entries_.size());
  }

  Value close() {
    const Frame& frame = stack_.back();
    Value finished;
    if (frame.is_list) {
      finished = Value::array();
      finished.get_ref<Value::array_t&>().assign(
          std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(frame.start)),
          std::make_move_iterator(items_.end()));
      items_.resize(frame.start);
    } else {
      finished = Value::object();
      auto& entries = finished.get_ref<Value::object_t&>();
      entries.reserve(entries_.size() - frame.start);
      for (size_t i = frame.start; i < entries_.size(); ++i) {
        entries.emplace_back(std::move(entries_[i].first), std::move(entries_[i].second));
      }
      entries_.resize(frame.start);
    }
    stack_.pop_back();
    return finished;
  }

  // Reads a map key and its ':' into the top frame; `p_` is at the key's quote.
  void read_key() {
    if (!at('"')) fail("Expecting property name enclosed in double quotes", p_);
    stack_.back().key = read_string();
    skip_whitespace();
    if (!at(':')) fail("Expecting ':' delimiter", p_);
    ++p_;
    skip_whitespace();
  }

  // The document is read without recursion: lists and maps under construction wait on `stack_`,
  // so the nesting limit, not the thread's stack, bounds the depth.
  Value read_document() {
    for (;;) {
      Value item;
      if (at('[')) {
        open(true);
        skip_whitespace();
        if (!at(']')) continue;
        ++p_;
        item = close();
      } else if (at('{')) {
        open(false);
        skip_whitespace();
        if (!at('}')) {
          read_key();
          continue;
        }
        ++p_;
        item = close();
      } else {
        item = read_scalar();
      }
      // Hand the finished item to its container; finish every container it completes.
      for (;;) {
        if (stack_.empty()) return item;
        Frame& frame = stack_.back();
        add(frame, std::move(item));
        skip_whitespace();
        const bool is_list = frame.is_list;
        if (at(',')) {
          ++p_;
          skip_whitespace();
          if (!is_list) read_key();
          break;
        }
        if (at(is_list ? ']' : '}')) {
          ++p_;
          item = close();
          continue;
        }
        fail("Expecting ',' delimiter", p_);
      }
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size())) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  Value read_scalar() {
    if (p_ < end_) {
      switch (*p_) {
        case '"':
          return read_string();
        case 'n':
          if (literal("null")) return nullptr;
          break;
        case 't':
          if (literal("true")) return true;
          break;
        case 'f':
          if (literal("false")) return false;
          break;
        case 'N':
          if (literal("NaN")) return std::numeric_limits<double>::quiet_NaN();
          break;
        case 'I':
          if (literal("Infinity")) return std::numeric_limits<double>::infinity();
          break;
        case '-':
          if (literal("-Infinity")) return -std::numeric_limits<double>::infinity();
          return read_number();
        default:
          if (*p_ >= '0' && *p_ <= '9') return read_number();
      }
    }
    fail("Expecting value", p_);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // A number as the host reads one: -?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)? ; a '.' or exponent
  // marker without digits after it ends the number there.
  Value read_number() {
    const char* start = p_;
    const char* q = p_;
    if (*q == '-') ++q;
    if (q == end_ || !is_digit(*q)) fail("Expecting value", start);
    const char* digits = q;
    if (*q == '0') {
      ++q;
    } else {
      while (q < end_ && is_digit(*q)) ++q;
    }
    const char* integer_end = q;
    bool is_float = false;
    if (q + 1 < end_ && *q == '.' && is_digit(q[1])) {
      is_float = true;
      q += 2;
      while (q < end_ && is_digit(*q)) ++q;
    }
    if (q + 1 < end_ && (*q == 'e' || *q == 'E')) {
      const char* e = q + 1;
      if (e < end_ && (*e == '+' || *e == '-')) ++e;
      if (e < end_ && is_digit(*e)) {
        is_float = true;
        q = e;
        while (q < end_ && is_digit(*q)) ++q;
      }
    }
    p_ = q;
    if (!is_float) {
      const bool negative = *start == '-';
      if (integer_end - digits <= 18) {
        int64_t magnitude = 0;
        for (const char* d = digits; d < integer_end; ++d) magnitude = magnitude * 10 + (*d - '0');
        return negative ? -magnitude : magnitude;
      }
      uint64_t magnitude = 0;
      if (std::from_chars(digits, integer_end, magnitude).ec == std::errc()) {
        if (!negative) {
          if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(magnitude);
          }
          return magnitude;
        }
        if (magnitude <= uint64_t{1} << 63) return static_cast<int64_t>(0 - magnitude);
      }
    }
    return parse_float(start, q);
  }

  static double parse_float(const char* start, const char* end) {
    double number = 0;
    const auto result = std::from_chars(start, end, number);
    if (result.ec != std::errc::result_out_of_range) return number;
    // Out of range: infinity when the magnitude is huge, zero when it is tiny.
    const bool negative = *start == '-';
    const double magnitude = decimal_exponent(negative ? start + 1 : start, end) > 0
                                 ? std::numeric_limits<double>::infinity()
                                 : 0.0;
    return negative ? -magnitude : magnitude;
  }

  // The power of ten of the leading digit of a well-formed, non-zero, unsigned decimal number.
  static long decimal_exponent(const char* p, const char* end) {
    const char* mantissa_end = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
    const char* point = std::find(p, mantissa_end, '.');
    const char* leading =
        std::find_if(p, mantissa_end, [](char c) { return c >= '1' && c <= '9'; });
    long exponent = leading < point ? point - leading - 1 : -(leading - point);
    if (mantissa_end < end) {
      const char* q = mantissa_end + 1;
      const bool negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      long written = 0;
      // Clamped: only the sign of the sum matters, and the text may hold any number of digits.
      for (; q < end; ++q) written = std::min(written * 10 + (*q - '0'), 1000000L);
      exponent += negative ? -written : written;
    }
    return exponent;
  }

  // Reads a string; `p_` is at its opening quote.
  std::string read_string() {
    const char* quote = p_++;
    const char* run = p_;
    while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (at('"')) {
      std::string text(run, p_);
      ++p_;
      return text;
    }
    std::string text(run, p_);
    for (;;) {
      if (p_ == end_) fail("Unterminated string starting at", quote);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return text;
      }
      if (c == '\\') {
        read_escape(text, quote);
      } else if (c < 0x20) {
        fail("Invalid control character at", p_);
      } else if (c >= 0x80) {
        const internal::Utf8Step step =
            internal::decode_utf8(std::string_view(p_, end_ - p_), 0, internal::Surrogates::allow);
        if (step.fault != internal::Utf8Fault::none) {
          fail(fmt::format("Invalid UTF-8 byte 0x{:02x} at", c), p_);
        }
        text.append(p_, step.length);
        p_ += step.length;
      } else {
        run = p_;
        while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
        text.append(run, p_);
      }
    }
  }

  // Four hex digits after the `u` at `u`; the host insists on text beyond them.
  int read_hex4(const char* u) const {
    if (end_ - u <= 5) fail("Invalid \\uXXXX escape", u);
    int unit = 0;
    for (int i = 1; i <= 4; ++i) {
      const int digit = hex_value(u[i]);
      if (digit < 0) fail("Invalid \\uXXXX escape", u);
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // Reads one escape at `p_` (a backslash) into `text`.
  void read_escape(std::string& text, const char* quote) {
    const char* backslash = p_;
    if (backslash + 1 == end_) fail("Unterminated string starting at", quote);
    const char kind = backslash[1];
    p_ = backslash + 2;
    if (kind != 'u') {
      const char plain = unescaped(kind);
      if (plain == 0) fail("Invalid \\escape", backslash);
      text.push_back(plain);
      return;
    }
    uint32_t code_point = static_cast<uint32_t>(read_hex4(backslash + 1));
    p_ = backslash + 6;
    // A high surrogate joins a directly following low one; unpaired surrogates stay as they are.
    if (code_point >= 0xD800 && code_point <= 0xDBFF && end_ - p_ > 6 && p_[0] == '\\' &&
        p_[1] == 'u') {
      const auto low = static_cast<uint32_t>(read_hex4(p_ + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        p_ += 6;
      }
    }
    internal::append_utf8(text, code_point);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const JsonLoadOptions& options_;
  std::vector<Frame> stack_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> entries_;
};

}  // namespace

Value json_loads(std::string_view text, const JsonLoadOptions& options) {
  if (text.size() > options.max_bytes) {
    throw ValueError(fmt::format(
        "JSON text of {} bytes exceeds the limit of {} bytes (JsonLoadOptions::max_bytes)",
        text.size(), options.max_bytes));
  }
  return JsonReader(text, options).run();
}

}  // namespace korvel::host
