// Regular expressions over UTF-8 text, with Unicode classes and bounded matching.
//
// `Regex` compiles a Perl-compatible pattern (which also reads Python's `(?P<name>...)` and
// `(?P=name)` forms) with Unicode semantics: `\w`, `\d`, `\b` and case folding follow Unicode
// properties, and `.` steps over whole code points. Positions reported to callers count code
// points, as Python's `re` does, `\Z` is the very end of the text, and in multiline mode `^` also
// matches after a final newline, as in Python. Texts and patterns may hold lone surrogates (as
// strings from `json_loads` can); a surrogate is a character of no class. Differences from
// Python's `re` worth knowing:
//   - `\s` does not match U+001C..U+001F and does match U+180E;
//   - `\B` matches in the empty text;
//   - `{,n}` is not a quantifier;
//   - case-insensitive matching uses simple case folding: `İ` and `ı` do not match `i`, `ΐ`,
//     `ΰ`, `ﬅ` and `ﬆ` do not match their full foldings, and a back-reference matches any case
//     variant (`(?i)(σ)\1` matches "σς");
//   - a surrogate also matches a private-use character U+E800..U+EFFF written in the pattern;
//   - Perl's `\K`, recursion and other extensions are read, but a `\K` that sets a match's start
//     after its end (inside a lookahead) raises ValueError.
// Every match runs under a backtracking limit, a depth limit and a memory limit, so a
// pathological pattern fails with `RegexLimitError` instead of hanging; so does a recursion that
// consumes nothing. A `Regex` is immutable and may be shared between threads.
//
//   #include <iostream>
//   korvel::Regex words(R"(\b(?P<word>\w+)\b)");
//   for (const auto& m : words.find_all("naïve café")) {
//     std::cout << *m.group("word") << " at " << m.start() << "\n";   // naïve at 0, café at 6
//   }
//   std::string masked = korvel::Regex(R"(\d{4})").sub("****", "card 1234 5678");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::host {

namespace internal {
struct CompiledRegex;
}  // namespace internal

// A match ran into one of the `RegexLimits`. The pattern backtracks too much for the text;
// simplify it (possessive quantifiers, atomic groups) or raise the limit.
KORVEL_DECLARE_ERROR(RegexLimitError, RuntimeError);

// Compile options, combinable with `|`.
enum class RegexFlags : unsigned {
  none = 0,
  ignorecase = 1u << 0,  // case-insensitive, with Unicode case folding
  multiline = 1u << 1,   // ^ and $ also match at line starts and ends
  dotall = 1u << 2,      // . also matches a newline
  verbose = 1u << 3,     // whitespace and #-comments in the pattern are ignored
};
constexpr RegexFlags operator|(RegexFlags a, RegexFlags b) {
  return static_cast<RegexFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(RegexFlags flags, RegexFlags flag) {
  return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0;
}

// Bounds on the work one match attempt may do. The defaults leave room for ordinary patterns on
// large texts while stopping catastrophic backtracking within a fraction of a second.
struct RegexLimits {
  // Backtracking steps per match call.
  std::uint32_t match_limit = 10'000'000;
  // Nesting of backtracking points per match call (the JIT-compiled matcher is bounded by its
  // own stack of 8 MiB per thread instead).
  std::uint32_t depth_limit = 1'000'000;
  // Memory for backtracking per match call, in KiB.
  std::uint32_t heap_limit_kib = 256 * 1024;
};

// One match: the text and code-point span of each group. Group 0 is the whole match; a group
// that took no part in the match has no text and the span (-1, -1). Holds copies of the texts,
// so it stays valid after the subject is gone.
class RegexMatch {
 public:
  // Raise IndexError "no such group" for an unknown index or name.
  const std::optional<std::string>& group(std::size_t index = 0) const;
  const std::optional<std::string>& group(std::string_view name) const;
  // Groups 1..group_count().
  std::vector<std::optional<std::string>> groups() const;
  // The named groups, in the order of their numbers.
  std::vector<std::pair<std::string, std::optional<std::string>>> groupdict() const;
  std::size_t group_count() const noexcept { return groups_.size() - 1; }

  // Code-point offsets into the subject; -1 for a group that took no part.
  std::ptrdiff_t start(std::size_t index = 0) const { return at(index).start; }
  std::ptrdiff_t end(std::size_t index = 0) const { return at(index).end; }
  std::ptrdiff_t start(std::string_view name) const { return at(name).start; }
  std::ptrdiff_t end(std::string_view name) const { return at(name).end; }
  std::pair<std::ptrdiff_t, std::ptrdiff_t> span(std::size_t index = 0) const {
    return {start(index), end(index)};
  }
  // Byte offsets into the UTF-8 subject, for splicing it; npos for a group that took no part.
  std::size_t byte_start(std::size_t index = 0) const { return at(index).byte_start; }
  std::size_t byte_end(std::size_t index = 0) const { return at(index).byte_end; }

  // `replacement` with its group references filled in from this match (see `Regex::sub`).
  // Raises ValueError for a malformed template and IndexError for an unknown group name.
  std::string expand(std::string_view replacement) const;

 private:
  friend struct internal::CompiledRegex;
  RegexMatch() = default;

  struct Group {
    std::optional<std::string> text;
    std::ptrdiff_t start = -1;
    std::ptrdiff_t end = -1;
    std::size_t byte_start = std::string::npos;
    std::size_t byte_end = std::string::npos;
  };

  const Group& at(std::size_t index) const;
  const Group& at(std::string_view name) const;

  std::shared_ptr<const internal::CompiledRegex> regex_;
  std::vector<Group> groups_;
};

// Where a whole match lies, in code points and in bytes.
struct RegexSpan {
  std::ptrdiff_t start = 0;
  std::ptrdiff_t end = 0;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
};

// A compiled regular expression.
class Regex {
 public:
  // Compiles `pattern` (UTF-8, lone surrogates allowed). Raises ValueError naming the problem and
  // its code-point position for a bad pattern or ill-formed UTF-8.
  explicit Regex(std::string_view pattern, RegexFlags flags = RegexFlags::none,
                 const RegexLimits& limits = {});

  const std::string& pattern() const noexcept;
  RegexFlags flags() const noexcept;
  // The number of capturing groups.
  std::size_t group_count() const noexcept;

  // Every operation below raises ValueError when `text` is not UTF-8 (lone surrogates allowed),
  // and RegexLimitError when a match attempt exceeds the limits.

  // The first match anywhere in `text`.
  std::optional<RegexMatch> search(std::string_view text) const;
  // A match starting at the beginning of `text`.
  std::optional<RegexMatch> match(std::string_view text) const;
  // A match spanning all of `text`.
  std::optional<RegexMatch> fullmatch(std::string_view text) const;

  // All non-overlapping matches, left to right. An empty match is allowed right after a
  // non-empty one but never right after another empty match at the same place.
  std::vector<RegexMatch> find_all(std::string_view text) const;
  // Where each match of `find_all` lies, without the texts and groups a match carries.
  std::vector<RegexSpan> find_all_spans(std::string_view text) const;
  // The text of each match from `find_all` — or of group 1 when the pattern has exactly one
  // group ("" when it took no part). Raises ValueError when the pattern has two or more groups
  // (use `find_all` and read the groups).
  std::vector<std::string> find_all_strings(std::string_view text) const;

  // `text` with the first `count` matches (all when 0) replaced by `replacement`, in which
  // \1..\99, \g<number> and \g<name> insert a group ("" when it took no part), \n, \t, \r, \f,
  // \v, \a, \b and \\ are the usual characters, \0 and three-digit \ooo are octal escapes, and a
  // backslash before any other non-letter stays as written. Raises ValueError for a bad escape
  // or group reference and IndexError for an unknown group name.
  std::string sub(std::string_view replacement, std::string_view text, std::size_t count = 0) const;
  // The same with the replacement of each match computed by `replacement`.
  std::string sub(const std::function<std::string(const RegexMatch&)>& replacement,
                  std::string_view text, std::size_t count = 0) const;

  // The pieces of `text` between matches, each followed by the match's groups ("" for a group
  // that took no part), after at most `maxsplit` splits (all when 0).
  std::vector<std::string> split(std::string_view text, std::size_t maxsplit = 0) const;

  // `text` with every character that has a meaning in a pattern escaped, so it matches itself.
  static std::string escape(std::string_view text);

 private:
  std::shared_ptr<const internal::CompiledRegex> compiled_;
};

}  // namespace korvel::host

namespace korvel {
using host::Regex;
using host::RegexFlags;
using host::RegexLimitError;
using host::RegexLimits;
using host::RegexMatch;
using host::RegexSpan;
}  // namespace korvel
