// `format_named`: the host's replacement-field parser (literal text, fields, conversions, nested
// specs), with the value formatting itself left to the format-specification mini-language.
#include "korvel/host/format_named.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/escape.hpp"
#include "korvel/host/internal/format_spec.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/text.hpp"

namespace korvel::host {

namespace {

using internal::decode_utf8;
using internal::Surrogates;
using internal::Utf8Fault;
using internal::Utf8Step;

// The code point at `pos` and its length in bytes (a stray byte stands for itself).
Utf8Step step_at(std::string_view text, std::size_t pos) {
  Utf8Step step = decode_utf8(text, pos, Surrogates::allow);
  if (step.fault != Utf8Fault::none) {
    step.code_point = static_cast<unsigned char>(text[pos]);
    step.length = 1;
  }
  return step;
}

// The number a field part written only in decimal digits stands for, or nothing.
std::optional<std::int64_t> integer_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t accumulator = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = step_at(text, pos);
    const int digit = internal::decimal_value(step.code_point);
    if (digit < 0) return std::nullopt;
    pos += step.length;
    if (accumulator > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      throw ValueError("Too many decimal digits in format string");
    }
    accumulator = accumulator * 10 + digit;
  }
  return accumulator;
}

// One replacement field as the parser splits it.
struct Field {
  std::string_view name{};
  char32_t conversion = 0;  // 0: none
  std::string_view spec{};
  bool spec_has_fields = false;
};

class NamedFormatter {
 public:
  NamedFormatter(const Value& values, std::size_t max_bytes)
      : values_(values), max_bytes_(max_bytes) {}

  // Fills `text` into `out`; `depth` is how many more levels of fields a spec may hold.
  void build(std::string& out, std::string_view text, int depth) {
    if (depth <= 0) throw ValueError("Max string recursion exceeded");
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      char brace = 0;
      while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '{' || c == '}') {
          brace = c;
          break;
        }
      }
      const bool at_end = pos >= text.size();
      std::size_t length = pos - start;
      bool field = brace != 0;
      if (brace == '}' && (at_end || text[pos] != '}')) {
        throw ValueError("Single '}' encountered in format string");
      }
      if (at_end && brace == '{') throw ValueError("Single '{' encountered in format string");
      if (brace != 0 && !at_end) {
        if (text[pos] == brace) {
          ++pos;  // a doubled brace is literal text: keep one of the two
          field = false;
        } else {
          --length;
        }
      }
      out.append(text, start, length);
      if (field) render(out, parse_field(text, pos), depth);
    }
  }

 private:
  enum class Numbering { none, automatic, manual };

  static Field parse_field(std::string_view text, std::size_t& pos) {
    Field field;
    const std::size_t name_start = pos;
    char c = 0;
    while (pos < text.size()) {
      c = text[pos++];
      if (c == '{') throw ValueError("unexpected '{' in field name");
      if (c == '[') {
        while (pos < text.size() && text[pos] != ']') ++pos;
        continue;
      }
      if (c == '}' || c == ':' || c == '!') break;
    }
    field.name = text.substr(name_start, pos - 1 - name_start);
    if (c == '!' || c == ':') {
      if (c == '!') {
        if (pos >= text.size()) {
          throw ValueError("end of string while looking for conversion specifier");
        }
        const Utf8Step step = step_at(text, pos);
        field.conversion = step.code_point;
        pos += step.length;
        if (pos < text.size()) {
          const char next = text[pos++];
          if (next == '}') return field;
          if (next != ':') throw ValueError("expected ':' after conversion specifier");
        }
      }
      const std::size_t spec_start = pos;
      int open = 1;
      while (pos < text.size()) {
        const char s = text[pos++];
        if (s == '{') {
          field.spec_has_fields = true;
          ++open;
        } else if (s == '}' && --open == 0) {
          field.spec = text.substr(spec_start, pos - 1 - spec_start);
          return field;
        }
      }
      throw ValueError("unmatched '{' in format spec");
    }
    if (c != '}') throw ValueError("expected '}' before end of string");
    return field;
  }

  void render(std::string& out, const Field& field, int depth) {
    Value converted;
    const Value* value = &lookup(field.name, converted);
    switch (field.conversion) {
      case 0:
        break;
      case 's':
        converted = str_form(*value);
        value = &converted;
        break;
      case 'r':
        converted = repr(*value);
        value = &converted;
        break;
      case 'a':
        converted = ascii(*value);
        value = &converted;
        break;
      default:
        throw ValueError(fmt::format(
            "Unknown conversion specifier {}",
            field.conversion > 32 && field.conversion < 127
                ? std::string(1, static_cast<char>(field.conversion))
                : fmt::format("\\x{:x}", static_cast<std::uint32_t>(field.conversion))));
    }
    if (field.spec_has_fields) {
      std::string spec;
      build(spec, field.spec, depth - 1);
      internal::append_formatted(out, *value, spec, max_bytes_);
    } else {
      internal::append_formatted(out, *value, field.spec, max_bytes_);
    }
  }

  // The value a field name stands for: the key up to the first "." or "[", then its accessors. A
  // character of a text is made in `holder`.
  const Value& lookup(std::string_view name, Value& holder) {
    const std::size_t key_end = std::min(name.find_first_of(".["), name.size());
    const std::string_view key = name.substr(0, key_end);
    const std::optional<std::int64_t> index = integer_of(key);
    if (key.empty() || index) {
      const Numbering wanted = key.empty() ? Numbering::automatic : Numbering::manual;
      if (numbering_ == Numbering::none) numbering_ = wanted;
      if (numbering_ != wanted) {
        throw ValueError(wanted == Numbering::automatic
                             ? "cannot switch from manual field specification to automatic "
                               "field numbering"
                             : "cannot switch from automatic field numbering to manual field "
                               "specification");
      }
      const std::int64_t position = key.empty() ? next_position_++ : *index;
      throw IndexError(
          fmt::format("Replacement index {} out of range for positional args tuple", position));
    }
    const Value* found = find_key(values_, key);
    if (found == nullptr) throw KeyError(repr_string(key));
    std::string_view rest = name.substr(key_end);
    while (!rest.empty()) {
      const char kind = rest.front();
      rest.remove_prefix(1);
      std::string_view part;
      if (kind == '.') {
        part = rest.substr(0, std::min(rest.find_first_of(".["), rest.size()));
        rest.remove_prefix(part.size());
      } else if (kind == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) throw ValueError("Missing ']' in format string");
        part = rest.substr(0, close);
        rest.remove_prefix(close + 1);
      } else {
        throw ValueError("Only '.' or '[' may follow ']' in format field specifier");
      }
      const std::optional<std::int64_t> position = kind == '[' ? integer_of(part) : std::nullopt;
      if (part.empty()) throw ValueError("Empty attribute in format string");
      if (kind == '.') {
        throw AttributeError(
            fmt::format("'{}' object has no attribute {}", type_name(*found), repr_string(part)));
      }
      found = &element(*found, part, position, holder);
    }
    return *found;
  }

  static const Value& element(const Value& value, std::string_view part,
                              std::optional<std::int64_t> position, Value& holder) {
    if (value.is_object()) {
      if (position) throw KeyError(std::to_string(*position));
      const Value* entry = find_key(value, part);
      if (entry == nullptr) throw KeyError(repr_string(part));
      return *entry;
    }
    if (value.is_array()) {
      if (!position) throw TypeError("list indices must be integers or slices, not str");
      if (static_cast<std::uint64_t>(*position) >= value.size()) {
        throw IndexError("list index out of range");
      }
      return value[static_cast<std::size_t>(*position)];
    }
    if (value.is_string()) {
      if (!position) throw TypeError("string indices must be integers, not 'str'");
      const auto& text = value.get_ref<const std::string&>();
      std::size_t pos = 0;
      for (std::int64_t i = 0; i < *position && pos < text.size(); ++i) {
        pos += step_at(text, pos).length;
      }
      if (pos >= text.size()) throw IndexError("string index out of range");
      Value character = text.substr(pos, step_at(text, pos).length);
      holder = std::move(character);
      return holder;
    }
    throw TypeError(fmt::format("'{}' object is not subscriptable", type_name(value)));
  }

  // The display form with every non-ASCII code point escaped.
  static std::string ascii(const Value& value) {
    const std::string shown = repr(value);
    std::string out;
    out.reserve(shown.size());
    for (std::size_t pos = 0; pos < shown.size();) {
      const Utf8Step step = step_at(shown, pos);
      if (step.code_point < 0x80) {
        out.push_back(static_cast<char>(step.code_point));
      } else {
        internal::append_code_point_escape(out, step.code_point);
      }
      pos += step.length;
    }
    return out;
  }

  const Value& values_;
  std::size_t max_bytes_;
  Numbering numbering_ = Numbering::none;
  std::int64_t next_position_ = 0;
};

}  // namespace

std::string format_named(std::string_view tmpl, const Value& values, const FormatOptions& options) {
  if (!values.is_object()) {
    throw TypeError(fmt::format("template values must be a dict, not {}", type_name(values)));
  }
  std::string out;
  out.reserve(tmpl.size());
  NamedFormatter(values, options.max_result_bytes).build(out, tmpl, 2);
  return out;
}

}  // namespace korvel::host
