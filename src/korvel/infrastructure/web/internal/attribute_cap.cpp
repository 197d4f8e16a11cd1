#include "korvel/infrastructure/web/internal/attribute_cap.hpp"

#include <strings.h>

namespace korvel::infrastructure::web::internal {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && strncasecmp(text.data(), lower.data(), text.size()) == 0;
}

// Just past the first `terminator` at or after `from`; the end of `html` when there is none.
std::size_t past(std::string_view html, std::string_view terminator, std::size_t from) {
  const std::size_t found = html.find(terminator, from);
  return found == kNone ? html.size() : found + terminator.size();
}

struct StartTag {
  std::string_view name;
  // Where the tag's attributes end: its '>' or "/>", or the end of the text.
  std::size_t end = 0;
  // Where the blanks before the first attribute past the cap begin; kNone within the cap.
  std::size_t cut = kNone;
};

bool closes_tag(std::string_view html, std::size_t at) {
  return html[at] == '>' || (html[at] == '/' && at + 1 < html.size() && html[at + 1] == '>');
}

// The start tag whose name begins at `at`, read as the parser reads names, attributes and
// quoted or bare values.
StartTag read_start_tag(std::string_view html, std::size_t at, std::size_t max_attributes) {
  StartTag tag;
  std::size_t i = at;
  while (i < html.size() && !is_blank(html[i]) && !closes_tag(html, i)) ++i;
  tag.name = html.substr(at, i - at);
  std::size_t count = 0;
  for (;;) {
    const std::size_t before = i;
    while (i < html.size() && is_blank(html[i])) ++i;
    if (i >= html.size() || closes_tag(html, i)) break;
    if (++count > max_attributes && tag.cut == kNone) tag.cut = before;
    while (i < html.size() && !is_blank(html[i]) && html[i] != '=' && !closes_tag(html, i)) ++i;
    std::size_t value = i;
    while (value < html.size() && is_blank(html[value])) ++value;
    if (value >= html.size() || html[value] != '=') continue;
    i = value + 1;
    while (i < html.size() && is_blank(html[i])) ++i;
    if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
      i = past(html, std::string_view(&html[i], 1), i + 1);
    } else {
      while (i < html.size() && !is_blank(html[i]) && html[i] != '>') ++i;
    }
  }
  tag.end = i;
  return tag;
}

bool is_name_start(char c) { return is_ascii_letter(c) || c == '_' || c == ':' || c == '.'; }

// Where the markup the parser skips whole ends, when a comment, a declaration, a processing
// instruction or an end tag opens at `at`; kNone for any other "<". Only what the parser reads as
// such is skipped: it reads any other "<!", a "<?" without a target and a "</" without a name as
// text, and parses a start tag that follows them.
std::size_t markup_end(std::string_view html, std::size_t at) {
  const std::string_view rest = html.substr(at);
  if (rest.starts_with("<!--")) return past(html, "-->", at + 4);
  const char after = rest.size() > 2 ? rest[2] : '\0';
  if (rest[1] == '!' && rest.size() >= 9 && equals_ignoring_case(rest.substr(2, 7), "doctype")) {
    return past(html, ">", at + 9);
  }
  if (rest[1] == '?' && (is_ascii_letter(after) || after == '_' || after == ':')) {
    return past(html, ">", at + 2);
  }
  if (rest[1] == '/') return is_name_start(after) ? past(html, ">", at + 2) : at + 2;
  return kNone;
}

// Script and style content is text up to the element's end tag: "<" there opens no tag.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != kNone; i = html.find("</", i + 2)) {
    if (equals_ignoring_case(html.substr(i + 2, name.size()), name)) return i;
  }
  return html.size();
}

}  // namespace

std::optional<std::string> cap_attributes(std::string_view html, std::size_t max_attributes) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = html.find('<'); i != kNone && i + 1 < html.size(); i = html.find('<', i)) {
    const char next = html[i + 1];
    const std::size_t skipped = markup_end(html, i);
    if (skipped != kNone) {
      i = skipped;
      continue;
    }
    if (!is_ascii_letter(next) && next != '_' && next != ':') {
      ++i;
      continue;
    }
    const StartTag tag = read_start_tag(html, i + 1, max_attributes);
    if (tag.cut != kNone) {
      if (!out) out.emplace().reserve(html.size());
      out->append(html.substr(copied, tag.cut - copied));
      copied = tag.end;
    }
    i = tag.end;
    // A script or style element closed by "/>" ends there: no content follows it.
    if (i == html.size() || html[i] != '>') continue;
    for (std::string_view raw : {"script", "style"}) {
      if (equals_ignoring_case(tag.name, raw)) i = raw_text_end(html, i, raw);
    }
  }
  if (out) out->append(html.substr(copied));
  return out;
}

}  // namespace korvel::infrastructure::web::internal
