#include "korvel/host/internal/regex_template.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "korvel/host/errors.hpp"
#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::host::internal {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  const std::u32string chars = unicode::to_code_points(name);
  if (chars[0] != U'_' && !unicode::isalpha(chars[0])) return false;
  return std::all_of(chars.begin() + 1, chars.end(),
                     [](char32_t c) { return unicode::is_word_char(c); });
}

class TemplateParser {
 public:
  TemplateParser(std::string_view text, std::size_t group_count,
                 const std::function<std::optional<std::size_t>(std::string_view)>& group_number)
      : text_(text), group_count_(group_count), group_number_(group_number) {}

  std::vector<TemplatePart> parse() {
    while (pos_ < text_.size()) {
      const std::size_t backslash = text_.find('\\', pos_);
      literal_.append(text_.substr(pos_, backslash - pos_));
      if (backslash == std::string_view::npos) break;
      pos_ = backslash + 1;
      escape(backslash);
    }
    flush();
    return std::move(parts_);
  }

 private:
  // The escape whose backslash is at `backslash`; pos_ is just past the backslash.
  void escape(std::size_t backslash) {
    if (pos_ >= text_.size()) fail("bad escape (end of pattern)", backslash);
    const char c = text_[pos_++];
    if (c == 'g') return named_group();
    if (c == '0') {
      std::size_t end = pos_;
      while (end < text_.size() && end < pos_ + 2 && is_octal_digit(text_[end])) ++end;
      append_octal(text_.substr(pos_ - 1, end - pos_ + 1));
      pos_ = end;
      return;
    }
    if (is_ascii_digit(c)) return numbered_group(backslash);
    static constexpr std::string_view kEscapes = "a\ab\bf\fn\nr\rt\tv\v\\\\";
    for (std::size_t i = 0; i < kEscapes.size(); i += 2) {
      if (kEscapes[i] == c) {
        literal_.push_back(kEscapes[i + 1]);
        return;
      }
    }
    if (is_ascii_letter(c)) fail(fmt::format("bad escape \\{}", c), backslash);
    literal_.push_back('\\');  // any other character keeps its backslash
    literal_.push_back(c);
  }

  // \1 .. \99, or a three-digit octal escape such as \101.
  void numbered_group(std::size_t backslash) {
    const std::size_t first = pos_ - 1;
    if (pos_ < text_.size() && is_ascii_digit(text_[pos_])) {
      ++pos_;
      if (is_octal_digit(text_[first]) && is_octal_digit(text_[first + 1]) && pos_ < text_.size() &&
          is_octal_digit(text_[pos_])) {
        ++pos_;
        const std::string_view digits = text_.substr(first, 3);
        if (std::stoi(std::string(digits), nullptr, 8) > 0377) {
          fail(fmt::format("octal escape value \\{} outside of range 0-0o377", digits), backslash);
        }
        append_octal(digits);
        return;
      }
    }
    add_group(std::stoul(std::string(text_.substr(first, pos_ - first))), first);
  }

  // \g<number> or \g<name>.
  void named_group() {
    if (pos_ >= text_.size() || text_[pos_] != '<') fail("missing <", pos_);
    const std::size_t name_start = ++pos_;
    const std::size_t close = text_.find('>', name_start);
    if (close == name_start) fail("missing group name", name_start);
    if (close == std::string_view::npos) fail("missing >, unterminated name", name_start);
    const std::string_view name = text_.substr(name_start, close - name_start);
    pos_ = close + 1;
    if (is_identifier(name)) {
      const auto number = group_number_(name);
      if (!number) throw IndexError(fmt::format("unknown group name '{}'", name));
      return add_group(*number, name_start);
    }
    if (!std::all_of(name.begin(), name.end(), is_ascii_digit)) {
      fail(fmt::format("bad character in group name '{}'", name), name_start);
    }
    if (name.size() > 9) fail(fmt::format("invalid group reference {}", name), name_start);
    add_group(std::stoul(std::string(name)), name_start);
  }

  void add_group(std::size_t number, std::size_t at) {
    if (number > group_count_) fail(fmt::format("invalid group reference {}", number), at);
    flush();
    parts_.push_back({{}, number});
  }

  void append_octal(std::string_view digits) {
    append_utf8(literal_, static_cast<char32_t>(std::stoi(std::string(digits), nullptr, 8)));
  }

  void flush() {
    if (!literal_.empty()) parts_.push_back({std::move(literal_), std::nullopt});
    literal_.clear();
  }

  [[noreturn]] void fail(const std::string& problem, std::size_t byte_pos) const {
    throw ValueError(fmt::format("{} at position {} in replacement '{}'", problem,
                                 unicode::length(text_.substr(0, byte_pos)), text_));
  }

  std::string_view text_;
  std::size_t group_count_;
  const std::function<std::optional<std::size_t>(std::string_view)>& group_number_;
  std::size_t pos_ = 0;
  std::string literal_;
  std::vector<TemplatePart> parts_;
};

}  // namespace

std::vector<TemplatePart> parse_replacement(
    std::string_view replacement, std::size_t group_count,
    const std::function<std::optional<std::size_t>(std::string_view)>& group_number) {
  require_utf8(replacement, Surrogates::allow);
  return TemplateParser(replacement, group_count, group_number).parse();
}

}  // namespace korvel::host::internal
