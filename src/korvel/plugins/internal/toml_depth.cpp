#include "korvel/plugins/internal/toml_depth.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::plugins::internal {
namespace {

// One pass over the text, reading keys, headers, strings and comments as TOML does and nothing
// else: values are skipped but for the brackets and braces that open inline arrays and tables.
class DepthScanner {
 public:
  DepthScanner(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  void run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (c == '\n') {
        ++at_;
        if (open_.empty()) expect_key_ = true;
      } else if (c == '#') {
        const std::size_t end = text_.find('\n', at_);
        at_ = end == std::string_view::npos ? text_.size() : end;
      } else if (expect_key_) {
        read_key_position(c);
      } else {
        read_value_position(c);
      }
    }
  }

 private:
  struct Container {
    char opener;        // '[' or '{'
    std::size_t level;  // the level of the container itself
  };

  void read_key_position(char c) {
    if (open_.empty() && c == '[') {
      read_header();
      return;
    }
    if (c == '}' && !open_.empty() && open_.back().opener == '{') {
      close();
      return;
    }
    const std::size_t start = at_;
    const std::size_t base = open_.empty() ? table_level_ : open_.back().level;
    value_level_ = base + read_key();
    require(value_level_, start);
    if (at_ < text_.size() && text_[at_] == '=') ++at_;
    expect_key_ = false;
  }

  void read_value_position(char c) {
    switch (c) {
      case '"':
      case '\'':
        skip_string();
        return;
      case '[':
        open_.push_back({'[', value_level_});
        ++value_level_;
        require(value_level_, at_++);
        return;
      case '{':
        open_.push_back({'{', value_level_});
        expect_key_ = true;
        ++at_;
        return;
      case ',':
        ++at_;
        if (!open_.empty() && open_.back().opener == '{') expect_key_ = true;
        if (!open_.empty() && open_.back().opener == '[') value_level_ = open_.back().level + 1;
        return;
      case ']':
      case '}':
        if (!open_.empty() && open_.back().opener == (c == ']' ? '[' : '{')) {
          close();
        } else {
          ++at_;
        }
        return;
      default:
        ++at_;
    }
  }

  // `[a.b]` or `[[a.b]]` at the start of a line: the tables that follow sit below its parts.
  void read_header() {
    const std::size_t start = at_;
    const bool array_of_tables = text_.substr(at_, 2) == "[[";
    at_ += array_of_tables ? 2 : 1;
    table_level_ = read_key() + (array_of_tables ? 1 : 0);
    require(table_level_, start);
    while (at_ < text_.size() && text_[at_] == ']') ++at_;
  }

  // The parts of the key that starts at `at_`, read up to what ends it (left unread).
  std::size_t read_key() {
    std::size_t parts = 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (c == '.') {
        ++parts;
        ++at_;
      } else if (c == '=' || c == ']' || c == '}' || c == ',' || c == '\n' || c == '#') {
        break;
      } else {
        ++at_;
      }
    }
    return parts;
  }

  void close() {
    open_.pop_back();
    ++at_;
    if (!open_.empty() && open_.back().opener == '[') value_level_ = open_.back().level + 1;
  }

  // Past the string that opens at `at_`: basic or literal, on one line or on many.
  void skip_string() {
    const char quote = text_[at_];
    const bool escapes = quote == '"';
    const std::string triple(3, quote);
    if (text_.substr(at_, 3) == triple) {
      at_ += 3;
      while (at_ < text_.size()) {
        if (escapes && text_[at_] == '\\') {
          at_ += 2;
        } else if (text_.substr(at_, 3) == triple) {
          at_ += 3;
          // Up to two quotes next to the closing ones belong to the text.
          for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) {
            ++at_;
          }
          return;
        } else {
          ++at_;
        }
      }
      return;
    }
    ++at_;
    while (at_ < text_.size() && text_[at_] != '\n') {
      const char c = text_[at_];
      if (escapes && c == '\\') {
        at_ += 2;
      } else {
        ++at_;
        if (c == quote) return;
      }
    }
  }

  void require(std::size_t level, std::size_t where) const {
    if (level <= max_depth_) return;
    const std::string_view before = text_.substr(0, where);
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column =
        line_start == std::string_view::npos ? where : where - line_start - 1;
    throw ValueError(
        fmt::format("tables and arrays nested deeper than the limit of {} levels "
                    "(ManifestReadOptions::max_depth) at line {}, column {}",
                    max_depth_, std::count(before.begin(), before.end(), '\n') + 1, column + 1));
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
  bool expect_key_ = true;
  std::size_t table_level_ = 0;  // the parts of the last table header
  std::size_t value_level_ = 0;  // the level of the next value read
  std::vector<Container> open_;
};

}  // namespace

void check_toml_depth(std::string_view text, std::size_t max_depth) {
  DepthScanner(text, max_depth).run();
}

}  // namespace korvel::plugins::internal
