#include "korvel/host/text.hpp"

#include <charconv>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/escape.hpp"
#include "korvel/host/internal/float_text.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/internal/walk_stack.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::host {

namespace {

char choose_quote(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  return has_single && !has_double ? '"' : '\'';
}

// Appends one byte as the display form shows it between `quote`s: printable ASCII as it is, the
// quote and backslash escaped, `\t`, `\n`, `\r`, and anything else as `\xNN`.
void append_shown_byte(std::string& out, unsigned char byte, char quote) {
  if (byte == quote || byte == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(byte));
  } else if (byte == '\t') {
    out += "\\t";
  } else if (byte == '\n') {
    out += "\\n";
  } else if (byte == '\r') {
    out += "\\r";
  } else if (byte < 0x20 || byte >= 0x7F) {
    internal::append_hex_escape(out, 'x', byte, 2);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Appends `text` in display form.
void append_repr_string(std::string& out, std::string_view text) {
  const char quote = choose_quote(text);
  out.push_back(quote);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      append_shown_byte(out, byte, quote);
      ++pos;
      continue;
    }
    const internal::Utf8Step step = internal::decode_utf8(text, pos, internal::Surrogates::allow);
    if (step.fault != internal::Utf8Fault::none) {
      // A stray byte is shown alone; the bytes after it are read afresh.
      internal::append_hex_escape(out, 'x', byte, 2);
      ++pos;
      continue;
    }
    if (unicode::isprintable(step.code_point)) {
      out.append(text.substr(pos, step.length));
    } else {
      internal::append_code_point_escape(out, step.code_point);
    }
    pos += step.length;
  }
  out.push_back(quote);
}

void append_repr_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const char quote = choose_quote(view);
  out += 'b';
  out.push_back(quote);
  for (const std::uint8_t byte : bytes) append_shown_byte(out, byte, quote);
  out.push_back(quote);
}

void append_float(std::string& out, double value) {
  char buffer[internal::kFloatReprCapacity];
  out.append(buffer, internal::write_float_repr(buffer, value));
}

template <typename Int>
void append_integer(std::string& out, Int value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The display form of a value that is not a list or a map.
void append_plain_repr(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "None";
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Value::value_t::number_integer:
      append_integer(out, value.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      append_integer(out, value.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      append_float(out, value.get<double>());
      return;
    case Value::value_t::string:
      append_repr_string(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      append_repr_bytes(out, value.get_binary());
      return;
    case Value::value_t::array:
    case Value::value_t::object:
      return;
  }
}

// The display form of any value. Lists and maps are walked with a stack of their own, so that no
// depth of nesting recurses.
void append_repr(std::string& out, const Value& value) {
  struct Open {
    const Value* container;
    size_t next;  // the index of the next item to write
  };
  internal::WalkStack<Open> open;
  const Value* item = &value;
  for (;;) {
    if (item != nullptr && item->is_structured()) {
      out.push_back(item->is_array() ? '[' : '{');
      open.push({item, 0});
    } else if (item != nullptr) {
      append_plain_repr(out, *item);
    }
    if (open.empty()) return;
    Open& top = open.top();
    const bool is_list = top.container->is_array();
    if (top.next == top.container->size()) {
      out.push_back(is_list ? ']' : '}');
      open.pop();
      item = nullptr;
      continue;
    }
    if (top.next > 0) out += ", ";
    if (is_list) {
      item = &top.container->get_ref<const Value::array_t&>()[top.next];
    } else {
      const auto& [key, entry] = *(top.container->get_ref<const Value::object_t&>().begin() +
                                   static_cast<std::ptrdiff_t>(top.next));
      append_repr_string(out, key);
      out += ": ";
      item = &entry;
    }
    ++top.next;
  }
}

void append_str_form(std::string& out, const Value& value) {
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else {
    append_repr(out, value);
  }
}

}  // namespace

std::string repr(const Value& value) {
  std::string out;
  append_repr(out, value);
  return out;
}

std::string repr_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_repr_string(out, text);
  return out;
}

std::string repr_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string str_form(const Value& value) {
  std::string out;
  append_str_form(out, value);
  return out;
}

std::string format_template(std::string_view tmpl, const Value& values) {
  if (!values.is_object()) {
    throw TypeError(fmt::format("template values must be a dict, not {}", type_name(values)));
  }
  std::string out;
  out.reserve(tmpl.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    const char c = tmpl[i];
    if (c == '}') {
      if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      throw ValueError("Single '}' encountered in format string");
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    const size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos)
      throw ValueError("Single '{' encountered in format string");
    const std::string_view name = tmpl.substr(i + 1, close - i - 1);
    // An all-digit name is a positional field, which takes no value from a map.
    if (name.find_first_not_of("0123456789") == std::string_view::npos ||
        name.find_first_of("{!:.[") != std::string_view::npos) {
      throw ValueError(
          fmt::format("unsupported template field {}: only named fields like {{name}} are filled",
                      repr_string(tmpl.substr(i, close - i + 1))));
    }
    append_str_form(out, at_key(values, name));
    i = close + 1;
  }
  return out;
}

}  // namespace korvel::host
