#include "korvel/infrastructure/web/internal/attribute_cap.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvel::infrastructure::web::internal {

namespace {

// The parser reads at most this many characters of a name at once: a longer run of name
// characters is several names, so several attributes.
constexpr std::size_t kNameChunk = 100;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_name(char c) { return is_ascii_letter(c) || c == '_' || c == ':' || c == '.'; }

bool continues_name(char c) { return starts_name(c) || (c >= '0' && c <= '9') || c == '-'; }

// Where a start tag's reading stands, as the parser's start-tag loop reads it.
enum class Place : std::uint8_t {
  element_name,
  between_attributes,  // blanks, then an attribute or the tag's end
  attribute_name,
  after_name,    // blanks, then '=' or the next attribute
  before_value,  // blanks past '=', then the value
  bare_value,    // up to a blank or '>'
  quoted_value,  // up to the closing quote
  dropped,       // what the parser drops: up to a blank or the tag's end
};

// One reading of the text as a start tag.
struct Reading {
  Place place = Place::element_name;
  char quote = '\0';
  std::size_t name_length = 0;
  std::size_t attributes = 0;

  bool same_place(const Reading& other) const {
    return place == other.place && quote == other.quote && name_length == other.name_length;
  }
};

// Moves `reading` to where it reads `c`, past the places that end before it; whether `c` begins
// an attribute there.
bool settle(Reading& reading, char c) {
  for (;;) {
    switch (reading.place) {
      case Place::element_name:
      case Place::attribute_name:
        if (continues_name(c) && reading.name_length < kNameChunk) return false;
        reading.place =
            reading.place == Place::element_name ? Place::between_attributes : Place::after_name;
        reading.name_length = 0;
        continue;
      case Place::after_name:
        if (is_blank(c) || c == '=') return false;
        reading.place = Place::between_attributes;
        continue;
      case Place::before_value:
        if (!is_blank(c) && c != '"' && c != '\'') reading.place = Place::bare_value;
        return false;
      case Place::between_attributes:
        return starts_name(c);
      default:
        return false;
    }
  }
}

// Moves `reading`, settled at `c`, past it; `next` follows `c`. False when the tag ends there.
bool pass(Reading& reading, char c, char next) {
  const bool ends_tag = c == '>' || (c == '/' && next == '>');
  switch (reading.place) {
    case Place::element_name:
    case Place::attribute_name:
      ++reading.name_length;
      return true;
    case Place::after_name:
      if (c == '=') reading.place = Place::before_value;
      return true;
    case Place::before_value:
      if (c == '"' || c == '\'') {
        reading.place = Place::quoted_value;
        reading.quote = c;
      }
      return true;
    case Place::bare_value:
      if (c == '>') return false;
      if (is_blank(c)) reading.place = Place::between_attributes;
      return true;
    case Place::quoted_value:
      if (c == reading.quote) {
        reading.place = Place::between_attributes;
        reading.quote = '\0';
      }
      return true;
    case Place::between_attributes:
      if (ends_tag) return false;
      if (starts_name(c)) {
        ++reading.attributes;
        reading.place = Place::attribute_name;
        reading.name_length = 1;
      } else if (!is_blank(c)) {
        reading.place = Place::dropped;
      }
      return true;
    case Place::dropped:
      if (ends_tag) return false;
      if (is_blank(c)) reading.place = Place::between_attributes;
      return true;
  }
  return true;
}

// Every reading moved past `c`, which `next` follows, without those whose tag ends there; of
// readings at the same place, the one with the most attributes stands for all.
void read_all(std::vector<Reading>& readings, char c, char next) {
  std::size_t kept = 0;
  for (Reading& reading : readings) {
    settle(reading, c);
    if (pass(reading, c, next)) readings[kept++] = reading;
  }
  readings.resize(kept);
  for (std::size_t i = 0; i + 1 < readings.size(); ++i) {
    for (std::size_t j = readings.size(); --j > i;) {
      if (!readings[j].same_place(readings[i])) continue;
      readings[i].attributes = std::max(readings[i].attributes, readings[j].attributes);
      readings.erase(readings.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
}

// Where the run of text from `from` that leaves `reading` where it is ends: the next character
// that moves it on, or a '<' that may open a tag.
std::size_t end_of_run(const Reading& reading, std::string_view html, std::size_t from) {
  auto run_while = [&](auto&& stays, std::size_t limit = std::string_view::npos) {
    const std::size_t end = std::min(limit, html.size());
    std::size_t i = from;
    while (i < end && html[i] != '<' && stays(html[i])) ++i;
    return i;
  };
  switch (reading.place) {
    case Place::element_name:
    case Place::attribute_name:
      return run_while(continues_name, from + (kNameChunk - reading.name_length));
    case Place::quoted_value:
      return run_while([&](char c) { return c != reading.quote; });
    case Place::bare_value:
      return run_while([](char c) { return !is_blank(c) && c != '>'; });
    case Place::dropped:
      return run_while([](char c) { return !is_blank(c) && c != '>' && c != '/'; });
    default:
      return from;
  }
}

}  // namespace

std::optional<std::string> cap_attributes(std::string_view html, std::size_t max_attributes) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::vector<Reading> readings;
  for (std::size_t i = 0; i < html.size(); ++i) {
    // Outside every start tag only a '<' matters.
    if (readings.empty() && (i = html.find('<', i)) == std::string_view::npos) break;
    // Within one reading's run nothing is read but the length of a name.
    if (readings.size() == 1) {
      const std::size_t end = end_of_run(readings.front(), html, i);
      if (readings.front().place == Place::element_name ||
          readings.front().place == Place::attribute_name) {
        readings.front().name_length += end - i;
      }
      if ((i = end) == html.size()) break;
    }
    const char c = html[i];
    const char next = i + 1 < html.size() ? html[i + 1] : '\0';
    bool past_cap = false;
    for (Reading& reading : readings) {
      past_cap = (settle(reading, c) && reading.attributes >= max_attributes) || past_cap;
    }
    if (past_cap) {
      // A name behind a '#' is none the parser reads: it drops it with the text up to the next
      // blank or the tag's end. The '#' is read as the parser will read it, by every reading.
      if (!out) out.emplace().reserve(html.size() + html.size() / 8);
      out->append(html.substr(copied, i - copied)).push_back('#');
      copied = i;
      read_all(readings, '#', c);
    }
    read_all(readings, c, next);
    if (c == '<' && is_ascii_letter(next)) readings.push_back(Reading{});
  }
  if (out) out->append(html.substr(copied));
  return out;
}

}  // namespace korvel::infrastructure::web::internal
