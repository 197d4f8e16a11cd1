#include "korvel/host/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>

#include "korvel/host/internal/regex_template.hpp"
#include "korvel/host/internal/utf8.hpp"

namespace korvel::host {

namespace {

// The JIT matcher's stack, one per thread (a stack may not be shared by concurrent matches).
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local std::unique_ptr<pcre2_jit_stack, decltype(&pcre2_jit_stack_free)> stack(
      pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr), pcre2_jit_stack_free);
  return stack.get();  // nullptr (out of memory) makes PCRE2 use a small stack of its own
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  return length < 0
             ? fmt::format("error {}", code)
             : std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// Code-point offsets of byte offsets in well-formed UTF-8, cheap for offsets that come in
// roughly increasing order (as the matches of one scan do).
class CodePointCounter {
 public:
  explicit CodePointCounter(std::string_view text) : text_(text) {}

  std::ptrdiff_t at(std::size_t byte) {
    if (byte > byte_) {
      count_ += static_cast<std::ptrdiff_t>(
          internal::count_lead_bytes(text_.substr(byte_, byte - byte_)));
    } else {
      count_ -=
          static_cast<std::ptrdiff_t>(internal::count_lead_bytes(text_.substr(byte, byte_ - byte)));
    }
    byte_ = byte;
    return count_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  std::ptrdiff_t count_ = 0;
};

PCRE2_SPTR subject_pointer(std::string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
}

// `pattern` with each `\Z` turned into `\z`: the end of the text only, as Python reads `\Z`
// (Perl's `\Z` also matches before a final newline, which would let "abc\n" pass a check
// like `^[a-z]+\Z`). The length is unchanged, so error offsets still fit the original.
std::string with_python_end_anchor(std::string_view pattern) {
  std::string out(pattern);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\\') continue;
    if (out[i + 1] == 'Z') out[i + 1] = 'z';
    ++i;  // the escaped character is consumed with its backslash
  }
  return out;
}

// Text that may hold lone surrogates (the host's strings can) in the form PCRE2 accepts: each
// surrogate U+D800..U+DFFF (ED A0..BF xx) moved to the private-use U+E800..U+EFFF (EE A0..BF xx).
// The length is unchanged, so offsets fit the original, from which group texts are taken; a
// surrogate matches `.` and negated classes like any other character of no class.
class PcreText {
 public:
  explicit PcreText(std::string_view text) : view_(text) {
    internal::require_utf8(text, internal::Surrogates::allow);
    for (std::size_t i = text.find('\xED'); i != std::string_view::npos;
         i = text.find('\xED', i + 1)) {
      if (static_cast<unsigned char>(text[i + 1]) < 0xA0) continue;
      if (copy_.empty()) copy_.assign(text);
      copy_[i] = '\xEE';
    }
    if (!copy_.empty()) view_ = copy_;
  }
  PcreText(const PcreText&) = delete;
  PcreText& operator=(const PcreText&) = delete;

  std::string_view view() const noexcept { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

}  // namespace

namespace internal {

struct CompiledRegex : std::enable_shared_from_this<CompiledRegex> {
  struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  struct ContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
  };

  std::string pattern;
  RegexFlags flags = RegexFlags::none;
  RegexLimits limits;
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  // Read-only once built, so all threads share it.
  std::unique_ptr<pcre2_match_context, ContextDeleter> context;
  std::size_t group_count = 0;
  std::vector<std::string> names;  // by group number; "" for an unnamed group
  bool jit = false;                // compiled for the JIT matcher

  CompiledRegex(std::string_view source, RegexFlags compile_flags, const RegexLimits& bounds);

  std::optional<std::size_t> group_number(std::string_view name) const {
    const auto it = std::find(names.begin(), names.end(), name);
    if (name.empty() || it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
  }

  MatchData new_match_data() const {
    MatchData data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) throw RuntimeError("out of memory for regular expression match data");
    return data;
  }

  // One match attempt from byte `start`; false when there is no match.
  bool run(std::string_view text, std::size_t start, std::uint32_t options,
           pcre2_match_data* data) const {
    // The JIT entry point skips the checks pcre2_match repeats on every call (the text is
    // checked once per operation); it takes no anchoring, for which pcre2_match interprets.
    const int rc = jit && (options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED)) == 0
                       ? pcre2_jit_match(code.get(), subject_pointer(text), text.size(), start,
                                         options, data, context.get())
                       : pcre2_match(code.get(), subject_pointer(text), text.size(), start,
                                     options | PCRE2_NO_UTF_CHECK, data, context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) raise_match_error(rc);
    // `\K` reached inside a lookahead (through a recursion, which the compiler cannot see) can
    // set the start after the end: such a span has no text, and a scan would never advance.
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[0] > ovector[1]) {
      throw ValueError(fmt::format(
          "regular expression '{}' set the start of a match after its end (\\K inside a "
          "lookaround); move the \\K out of the lookaround",
          pattern));
    }
    return true;
  }

  [[noreturn]] void raise_match_error(int rc) const {
    const auto limit_error = [&](std::string_view which, std::uint64_t value,
                                 std::string_view setting) {
      return RegexLimitError(fmt::format(
          "regular expression '{}' exceeded its {} ({}) while matching; simplify the pattern "
          "or raise RegexLimits.{}",
          pattern, which, value, setting));
    };
    switch (rc) {
      case PCRE2_ERROR_MATCHLIMIT:
        throw limit_error("match limit", limits.match_limit, "match_limit");
      case PCRE2_ERROR_DEPTHLIMIT:
        throw limit_error("depth limit", limits.depth_limit, "depth_limit");
      case PCRE2_ERROR_HEAPLIMIT:
        throw limit_error("memory limit in KiB", limits.heap_limit_kib, "heap_limit_kib");
      case PCRE2_ERROR_RECURSELOOP:
        throw RegexLimitError(fmt::format(
            "regular expression '{}' recursed without consuming text; make each recursion "
            "consume a character first",
            pattern));
      case PCRE2_ERROR_JIT_STACKLIMIT:
        throw RegexLimitError(fmt::format(
            "regular expression '{}' exceeded the matcher's stack of {} KiB; simplify the "
            "pattern",
            pattern, kJitStackMax / 1024));
      default:
        throw RuntimeError(
            fmt::format("regular expression '{}' failed: {}", pattern, pcre2_message(rc)));
    }
  }

  RegexMatch make_match(std::string_view text, pcre2_match_data* data,
                        CodePointCounter& counter) const {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    match.regex_ = shared_from_this();
    match.groups_.resize(group_count + 1);
    for (std::size_t i = 0; i <= group_count; ++i) {
      const PCRE2_SIZE begin = ovector[2 * i];
      const PCRE2_SIZE end = ovector[2 * i + 1];
      if (begin == PCRE2_UNSET) continue;
      auto& group = match.groups_[i];
      group.text = std::string(text.substr(begin, end - begin));
      group.byte_start = begin;
      group.byte_end = end;
      group.start = counter.at(begin);
      group.end = counter.at(end);
    }
    return match;
  }

  std::optional<RegexMatch> match_once(std::string_view text, std::uint32_t options) const {
    const PcreText subject(text);
    MatchData data = new_match_data();
    if (!run(subject.view(), 0, options, data.get())) return std::nullopt;
    CodePointCounter counter(text);
    return make_match(text, data.get(), counter);
  }

  // Calls `visit(match)` for each successive match, at most `max_matches` (all when 0).
  template <class Visit>
  void scan(std::string_view text, std::size_t max_matches, Visit visit) const {
    scan_raw(text, max_matches, [&](pcre2_match_data* data, CodePointCounter& counter) {
      visit(make_match(text, data, counter));
    });
  }

  // The same, handing `visit` the match data and the counter instead of a built match.
  template <class Visit>
  void scan_raw(std::string_view text, std::size_t max_matches, Visit visit) const {
    const PcreText subject(text);
    MatchData data = new_match_data();
    CodePointCounter counter(text);
    std::size_t start = 0;
    std::uint32_t options = 0;
    std::size_t found = 0;
    while (start <= text.size() && (max_matches == 0 || found < max_matches)) {
      if (!run(subject.view(), start, options, data.get())) {
        if (options == 0 || start == text.size()) break;
        // No non-empty match where the last empty one was: move on by one character.
        start += decode_utf8(text, start, Surrogates::allow).length;
        options = 0;
        continue;
      }
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
      visit(data.get(), counter);
      ++found;
      start = ovector[1];
      // After an empty match, the next one must not be empty at the same place.
      options = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
  }
};

CompiledRegex::CompiledRegex(std::string_view source, RegexFlags compile_flags,
                             const RegexLimits& bounds)
    : pattern(source), flags(compile_flags), limits(bounds) {
  // \C could split a character, breaking code-point offsets and the UTF-8 of group texts.
  // In multiline mode `^` also matches after a final newline, as in Python.
  std::uint32_t options =
      PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK | PCRE2_NEVER_BACKSLASH_C | PCRE2_ALT_CIRCUMFLEX;
  if (has_flag(flags, RegexFlags::ignorecase)) options |= PCRE2_CASELESS;
  if (has_flag(flags, RegexFlags::multiline)) options |= PCRE2_MULTILINE;
  if (has_flag(flags, RegexFlags::dotall)) options |= PCRE2_DOTALL;
  if (has_flag(flags, RegexFlags::verbose)) options |= PCRE2_EXTENDED;

  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> compile_context(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  context.reset(pcre2_match_context_create(nullptr));
  if (!compile_context || !context) throw RuntimeError("out of memory compiling a regex");
  pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);

  int error = 0;
  PCRE2_SIZE error_offset = 0;
  const std::string translated = with_python_end_anchor(PcreText(source).view());
  code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                           options, &error, &error_offset, compile_context.get()));
  if (!code) {
    throw ValueError(fmt::format("{} at position {} in regular expression '{}'",
                                 pcre2_message(error), CodePointCounter(source).at(error_offset),
                                 source));
  }

  pcre2_set_match_limit(context.get(), limits.match_limit);
  pcre2_set_depth_limit(context.get(), limits.depth_limit);
  pcre2_set_heap_limit(context.get(), limits.heap_limit_kib);
  // Without JIT support (or for a pattern it cannot take) the interpreter gives the same results.
  // A pattern that opens with (*NO_JIT) compiles "successfully" to no JIT code at all: only a
  // JIT size tells that the JIT matcher may be called.
  std::size_t jit_size = 0;
  if (pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0 &&
      pcre2_pattern_info(code.get(), PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0) {
    pcre2_jit_stack_assign(context.get(), thread_jit_stack, nullptr);
    jit = true;
  }

  std::uint32_t captures = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
  group_count = captures;
  names.resize(group_count + 1);
  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code.get(), PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code.get(), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code.get(), PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    // Each entry: the group number in two bytes, big-endian, then the NUL-terminated name.
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    names[number] = reinterpret_cast<const char*>(entry + 2);
  }
}

}  // namespace internal

// --- RegexMatch ----------------------------------------------------------------------------

const RegexMatch::Group& RegexMatch::at(std::size_t index) const {
  if (index >= groups_.size()) throw IndexError("no such group");
  return groups_[index];
}

const RegexMatch::Group& RegexMatch::at(std::string_view name) const {
  const auto number = regex_->group_number(name);
  if (!number) throw IndexError("no such group");
  return groups_[*number];
}

const std::optional<std::string>& RegexMatch::group(std::size_t index) const {
  return at(index).text;
}

const std::optional<std::string>& RegexMatch::group(std::string_view name) const {
  return at(name).text;
}

std::vector<std::optional<std::string>> RegexMatch::groups() const {
  std::vector<std::optional<std::string>> result;
  for (std::size_t i = 1; i < groups_.size(); ++i) result.push_back(groups_[i].text);
  return result;
}

std::vector<std::pair<std::string, std::optional<std::string>>> RegexMatch::groupdict() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> result;
  for (std::size_t i = 1; i < groups_.size(); ++i) {
    if (!regex_->names[i].empty()) result.emplace_back(regex_->names[i], groups_[i].text);
  }
  return result;
}

namespace {

std::string fill(const std::vector<internal::TemplatePart>& parts, const RegexMatch& match) {
  std::string out;
  for (const auto& part : parts) {
    if (part.group) {
      if (const auto& text = match.group(*part.group)) out += *text;
    } else {
      out += part.literal;
    }
  }
  return out;
}

std::vector<internal::TemplatePart> parse_for(const internal::CompiledRegex& regex,
                                              std::string_view replacement) {
  return internal::parse_replacement(replacement, regex.group_count, [&](std::string_view name) {
    return regex.group_number(name);
  });
}

}  // namespace

std::string RegexMatch::expand(std::string_view replacement) const {
  return fill(parse_for(*regex_, replacement), *this);
}

// --- Regex ---------------------------------------------------------------------------------

Regex::Regex(std::string_view pattern, RegexFlags flags, const RegexLimits& limits)
    : compiled_(std::make_shared<internal::CompiledRegex>(pattern, flags, limits)) {}

const std::string& Regex::pattern() const noexcept { return compiled_->pattern; }
RegexFlags Regex::flags() const noexcept { return compiled_->flags; }
std::size_t Regex::group_count() const noexcept { return compiled_->group_count; }

std::optional<RegexMatch> Regex::search(std::string_view text) const {
  return compiled_->match_once(text, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view text) const {
  return compiled_->match_once(text, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view text) const {
  return compiled_->match_once(text, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::string_view text) const {
  std::vector<RegexMatch> matches;
  compiled_->scan(text, 0, [&](RegexMatch&& m) { matches.push_back(std::move(m)); });
  return matches;
}

std::vector<RegexSpan> Regex::find_all_spans(std::string_view text) const {
  std::vector<RegexSpan> spans;
  compiled_->scan_raw(text, 0, [&](pcre2_match_data* data, CodePointCounter& counter) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    spans.push_back({counter.at(ovector[0]), counter.at(ovector[1]), ovector[0], ovector[1]});
  });
  return spans;
}

std::vector<std::string> Regex::find_all_strings(std::string_view text) const {
  if (group_count() > 1) {
    throw ValueError(fmt::format(
        "find_all_strings gives one string per match, but '{}' has {} groups; use find_all",
        pattern(), group_count()));
  }
  const std::size_t wanted = group_count();
  std::vector<std::string> strings;
  compiled_->scan(text, 0,
                  [&](RegexMatch&& m) { strings.push_back(m.group(wanted).value_or("")); });
  return strings;
}

std::string Regex::sub(std::string_view replacement, std::string_view text,
                       std::size_t count) const {
  const auto parts = parse_for(*compiled_, replacement);
  return sub([&](const RegexMatch& m) { return fill(parts, m); }, text, count);
}

std::string Regex::sub(const std::function<std::string(const RegexMatch&)>& replacement,
                       std::string_view text, std::size_t count) const {
  std::string out;
  std::size_t copied = 0;
  compiled_->scan(text, count, [&](RegexMatch&& m) {
    out.append(text.substr(copied, m.byte_start() - copied));
    out += replacement(m);
    copied = m.byte_end();
  });
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> Regex::split(std::string_view text, std::size_t maxsplit) const {
  std::vector<std::string> pieces;
  std::size_t copied = 0;
  compiled_->scan(text, maxsplit, [&](RegexMatch&& m) {
    pieces.emplace_back(text.substr(copied, m.byte_start() - copied));
    for (std::size_t i = 1; i <= m.group_count(); ++i) {
      pieces.push_back(m.group(i).value_or(""));
    }
    copied = m.byte_end();
  });
  pieces.emplace_back(text.substr(copied));
  return pieces;
}

std::string Regex::escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace korvel::host
