#include "korvel/logging/internal/secret_text.hpp"

#include <array>

#include "korvel/logging/internal/hidden_marker.hpp"
#include "korvel/logging/internal/secret_names.hpp"

namespace korvel::logging::internal {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_one_of(char c, std::string_view set) { return set.find(c) != npos; }
bool starts_with_at(std::string_view text, std::size_t pos, std::string_view prefix) {
  return text.substr(pos).starts_with(prefix);
}

// Copies pieces of a text to the output, replacing chosen spans with the marker.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) {}
  void hide(std::size_t begin, std::size_t end) {
    out_.append(text_.substr(done_, begin - done_));
    out_.append(kHiddenMarker);
    done_ = end;
  }
  std::string finish() {
    if (done_ == 0) return std::string(text_);
    out_.append(text_.substr(done_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t done_ = 0;
};

// --- URL user information ------------------------------------------------------------------

// A URL (and with it the search for its user information) ends at white space and quotes; an
// apostrophe does not end it, since passwords hold them.
bool ends_url(char c) { return is_space(c) || is_one_of(c, "\"<>`"); }
// Without a scheme, "user:pw" is one run of these.
bool ends_bare_credentials(char c) { return ends_url(c) || is_one_of(c, "'()[]{},;=/\\"); }
bool is_user_char(char c) { return is_alnum(c) || is_one_of(c, "._~%+-"); }
bool is_path_char(char c) { return is_one_of(c, "/?#\\"); }

// What the text since the last scheme separator ("://" or ":\/\/") looks like, kept up to date
// one byte at a time so that every '@' is judged without looking back.
struct SchemeInfo {
  std::size_t start = npos;  // just after the separator; npos outside a URL
  std::size_t colon = npos;  // the first ':' after it
  bool path_before_colon = false;
  bool path_anywhere = false;
  bool port_digits = false;     // only digits since the colon so far
  bool port_then_path = false;  // digits, then '/', '?' or '#': a port and a path, no password

  void open(std::size_t at) { *this = SchemeInfo{.start = at}; }
  void see(char c, std::size_t at) {
    if (start == npos) return;
    if (colon == npos) {
      if (c == ':') {
        colon = at;
        port_digits = true;
        return;
      }
      path_before_colon = path_before_colon || is_path_char(c);
    } else if (port_digits && !is_digit(c)) {
      port_digits = false;
      port_then_path = at > colon + 1 && is_one_of(c, "/?#");
    }
    path_anywhere = path_anywhere || is_path_char(c);
  }
};

// The same for a run that may be "user:pw" without a scheme.
struct BareInfo {
  std::size_t start = 0;
  std::size_t colon = npos;
  bool user_ok = true;

  void open(std::size_t at) { *this = BareInfo{.start = at}; }
  void see(char c, std::size_t at) {
    if (colon != npos) return;
    if (c == ':') {
      colon = at;
    } else {
      user_ok = user_ok && is_user_char(c);
    }
  }
};

// The '@' that ends the user information whose first '@' is at `at`: the last one before the
// host, which ends where `ends_host` says, so a password holding '@' is hidden whole ("redis://
// :p@ss@host" connects with "p@ss"). A bare "user:pw@host" also needs a host name after it.
std::size_t last_userinfo_at(std::string_view text, std::size_t at, bool (*ends_host)(char),
                             bool bare) {
  std::size_t last = at;
  for (std::size_t j = at + 1; j < text.size() && !ends_host(text[j]) && !is_path_char(text[j]);
       ++j) {
    if (text[j] == '@' &&
        (!bare || (j + 1 < text.size() && (is_alnum(text[j + 1]) || text[j + 1] == '[')))) {
      last = j;
    }
  }
  return last;
}

}  // namespace

std::string hide_url_passwords(std::string_view text) {
  if (text.find('@') == npos) return std::string(text);
  Rewriter out(text);
  SchemeInfo scheme;
  BareInfo bare;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '@') {
      std::size_t hide_from = npos;
      std::size_t hide_to = i;
      if (scheme.start != npos && i > scheme.start) {
        if (scheme.colon == npos) {
          if (!scheme.path_anywhere) hide_from = scheme.start;  // "token@host"
        } else if (!scheme.path_before_colon && i > scheme.colon + 1 && !scheme.port_then_path) {
          hide_from = scheme.colon + 1;
        }
        if (hide_from != npos) hide_to = last_userinfo_at(text, i, ends_url, false);
      } else if (scheme.start == npos && bare.colon != npos && bare.colon > bare.start &&
                 bare.user_ok && i > bare.colon + 1 && i + 1 < text.size() &&
                 (is_alnum(text[i + 1]) || text[i + 1] == '[')) {
        hide_from = bare.colon + 1;
        hide_to = last_userinfo_at(text, i, ends_bare_credentials, true);
      }
      if (hide_from != npos) {
        out.hide(hide_from, hide_to);
        i = hide_to;
        scheme = SchemeInfo{};
        bare.open(i + 1);
        continue;
      }
    }
    if (ends_url(c)) scheme = SchemeInfo{};
    scheme.see(c, i);
    if (ends_bare_credentials(c)) {
      bare.open(i + 1);
    } else {
      bare.see(c, i);
    }
    if (c == '/' && i >= 2 && text.substr(i - 2, 3) == "://") scheme.open(i + 1);
    if (c == '/' && i >= 4 && text.substr(i - 4, 5) == ":\\/\\/") scheme.open(i + 1);
  }
  return out.finish();
}

std::string hide_bearer_credentials(std::string_view text) {
  Rewriter out(text);
  for (std::size_t i = 0; i + 6 < text.size(); ++i) {
    if ((text[i] | 0x20) != 'b' || (i > 0 && is_alnum(text[i - 1]))) continue;
    std::string word(text.substr(i, 6));
    for (char& ch : word) ch = static_cast<char>(ch | 0x20);
    if (word != "bearer") continue;
    std::size_t start = i + 6;
    if (start >= text.size() || !is_space(text[start])) continue;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::size_t end = start;
    while (end < text.size() && (is_alnum(text[end]) || is_one_of(text[end], "._~+/=-"))) ++end;
    if (end == start) continue;
    out.hide(start, end);
    i = end;
  }
  return out.finish();
}

namespace {

bool is_name_char(char c) { return is_alnum(c) || is_one_of(c, "_-."); }
// An unquoted value ends here.
bool ends_value(char c) { return is_space(c) || is_one_of(c, "&;,\"()[]{}<>"); }

// Authorization values start with a scheme word; the credential follows it.
bool is_auth_scheme(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kSchemes = {"bearer", "basic", "digest", "token",
                                                               "negotiate"};
  std::string lowered(word);
  for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (std::string_view scheme : kSchemes) {
    if (lowered == scheme) return true;
  }
  return false;
}

// The quote that opens at `pos` ("\"", "'", or an escaped "\\\"" inside JSON text), if any.
std::string_view quote_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  if (text[pos] == '"' || text[pos] == '\'') return text.substr(pos, 1);
  if (starts_with_at(text, pos, "\\\"")) return text.substr(pos, 2);
  return {};
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// Whether `value` is written as a number ("512", "-3", "0.5").
bool is_count(std::string_view value) {
  if (value.starts_with('-')) value.remove_prefix(1);
  if (value.empty() || value.front() == '.' || value.back() == '.') return false;
  bool point = false;
  for (const char c : value) {
    if (c == '.' && !point) {
      point = true;
    } else if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

// Where the unquoted value starting at `pos` ends.
std::size_t value_end(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && !ends_value(text[end])) ++end;
  if (end > pos && is_auth_scheme(text.substr(pos, end - pos))) {
    const std::size_t next = skip_blanks(text, end);
    if (next > end && next < text.size() && !ends_value(text[next])) {
      end = next;
      while (end < text.size() && !ends_value(text[end])) ++end;
    }
  }
  return end;
}

}  // namespace

std::string hide_assigned_values(std::string_view text) {
  Rewriter out(text);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_name_char(text[i]) || (i > 0 && is_name_char(text[i - 1]))) {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    std::size_t pos = i;
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    const std::string_view name = text.substr(name_start, pos - name_start);
    i = pos;
    // A closing quote after a quoted name, as in JSON and display forms.
    if (const std::string_view quote = quote_at(text, pos);
        !quote.empty() && name_start >= quote.size() &&
        text.substr(name_start - quote.size(), quote.size()) == quote) {
      pos += quote.size();
    }
    pos = skip_blanks(text, pos);
    if (pos >= text.size()) break;
    const bool in_placeholder = name_start >= 2 && text.substr(name_start - 2, 2) == "${";
    std::size_t value_start = npos;
    bool placeholder_default = false;
    if (in_placeholder && (starts_with_at(text, pos, ":-") || starts_with_at(text, pos, ":="))) {
      value_start = pos + 2;
      placeholder_default = true;
    } else if (text[pos] == '=' && !starts_with_at(text, pos, "==")) {
      value_start = pos + 1;
    } else if (text[pos] == ':' && !starts_with_at(text, pos, "::") &&
               !starts_with_at(text, pos, ":/") && !starts_with_at(text, pos, ":\\/") &&
               !(name_start >= 2 && text.substr(name_start - 2, 2) == "//")) {
      value_start = pos + 1;  // not a scheme, nor the user of a URL's user information
    }
    if (value_start == npos || !is_secret_name(name)) continue;
    std::size_t begin = placeholder_default ? value_start : skip_blanks(text, value_start);
    std::size_t end = npos;
    // A value never runs past a double quote or a line end, so that text holding a JSON
    // document (a rendered log line) stays one.
    if (placeholder_default) {
      end = text.find_first_of("}\"\n", begin);
      if (end == npos) end = text.size();
    } else if (const std::string_view quote = quote_at(text, begin); !quote.empty()) {
      begin += quote.size();
      end = text.find(quote, begin);
      if (end == npos || text.substr(begin, end - begin).find('\n') != npos) {
        end = value_end(text, begin);  // unclosed: as far as an unquoted value goes
      }
    } else {
      end = value_end(text, begin);
      const std::string_view value = text.substr(begin, end - begin);
      if (value == "null" || value == "None") continue;
      if (is_count(value) && names_secrets_only(name)) continue;  // "tokens=512"
    }
    if (end == begin || text.substr(begin, end - begin) == kHiddenMarker) {
      i = end;
      continue;
    }
    out.hide(begin, end);
    i = end;
  }
  return out.finish();
}

}  // namespace korvel::logging::internal
