#include "korvel/runtime/agent/loops/react_protocol.hpp"

#include <array>
#include <cctype>

#include "korvel/host/internal/utf8.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::agent::loops {

namespace {

constexpr std::string_view ACTION = "Action:";
constexpr std::string_view ACTION_INPUT = "Action Input:";
constexpr std::array<std::string_view, 4> ANY_MARKER = {"Observation:", FINAL_ANSWER_MARKER,
                                                        "Thought:", ACTION};
constexpr std::array<std::string_view, 2> FABRICATION_MARKER = {"Observation:",
                                                                FINAL_ANSWER_MARKER};

// The first `limit` bytes of `text`, cut back to the start of a character.
std::string_view scanned(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// A marker found at the start of a line: where its line starts and where the marker ends.
struct Hit {
  std::size_t line = 0;
  std::size_t after = 0;
};

// Calls `match(line_start, marker_start)` on every line from `from` (itself a line start) on, and
// returns the first hit it reports. Each line is visited once, so the scan is linear.
template <class Match>
std::optional<Hit> find_line(std::string_view text, std::size_t from, Match match) {
  std::size_t line = from;
  while (line <= text.size()) {
    if (auto after = match(line, skip_blanks(text, line))) return Hit{line, *after};
    const auto newline = text.find('\n', line);
    if (newline == std::string_view::npos) break;
    line = newline + 1;
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<Hit> find_marker(std::string_view text, std::size_t from,
                               const std::array<std::string_view, N>& markers) {
  return find_line(text, from, [&](std::size_t, std::size_t at) -> std::optional<std::size_t> {
    for (const auto marker : markers) {
      if (text.substr(at).starts_with(marker)) return at + marker.size();
    }
    return std::nullopt;
  });
}

// Where the first action line's tool name starts and ends.
struct NameSpan {
  std::size_t line = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool is_name_char(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  length = 1;
  if (byte < 0x80) return byte == '.' || byte == '-' || byte == '_' || std::isalnum(byte) != 0;
  const auto step = host::internal::decode_utf8(text, pos);
  if (step.fault != host::internal::Utf8Fault::none) return false;
  length = step.length;
  return host::unicode::is_word_char(step.code_point);
}

std::optional<NameSpan> find_action(std::string_view text) {
  NameSpan span;
  const auto hit =
      find_line(text, 0, [&](std::size_t line, std::size_t at) -> std::optional<std::size_t> {
        if (!text.substr(at).starts_with(ACTION)) return std::nullopt;
        const std::size_t begin = skip_blanks(text, at + ACTION.size());
        std::size_t end = begin;
        std::size_t length = 0;
        while (end < text.size() && is_name_char(text, end, length)) end += length;
        if (end == begin) return std::nullopt;
        span = {line, begin, end};
        return end;
      });
  if (!hit) return std::nullopt;
  return span;
}

// The part of `text` from `from` (taken as a line start) up to the next marker line.
std::string_view until_marker(std::string_view text, std::size_t from) {
  const auto hit = find_marker(text, from, ANY_MARKER);
  return text.substr(from, (hit ? hit->line : text.size()) - from);
}

std::optional<std::size_t> find_final(std::string_view text) {
  const auto hit = find_marker(text, 0, std::array{FINAL_ANSWER_MARKER});
  if (!hit) return std::nullopt;
  return hit->line;
}

}  // namespace

std::string react_system_prompt(const std::vector<std::shared_ptr<tools::Tool>>& tools,
                                const std::optional<std::string>& instructions) {
  std::string prompt = "You are an agent that can use tools to answer the user.";
  if (instructions && !instructions->empty()) prompt += "\n" + *instructions;
  if (!tools.empty()) {
    prompt += "\nAvailable tools:";
    for (const auto& tool : tools) prompt += "\n- " + tool->name() + ": " + tool->description();
  }
  prompt +=
      "\nTo call a tool, respond with:\n"
      "Thought: <your reasoning>\n"
      "Action: <tool name>\n"
      "Action Input: <JSON object of arguments>\n"
      "You will then receive an Observation with the tool result.\n"
      "When you know the answer, respond with:\n";
  prompt += FINAL_ANSWER_MARKER;
  prompt += " <your answer>";
  return prompt;
}

std::optional<std::string> parse_final_answer(std::string_view text, std::size_t limit) {
  text = scanned(text, limit);
  const auto hit = find_marker(text, 0, std::array{FINAL_ANSWER_MARKER});
  if (!hit) return std::nullopt;
  return host::unicode::strip(until_marker(text, skip_blanks(text, hit->after)));
}

std::optional<ReActAction> parse_action(std::string_view text, std::size_t limit) {
  text = scanned(text, limit);
  const auto action = find_action(text);
  if (!action) return std::nullopt;
  ReActAction found{.name = std::string(text.substr(action->begin, action->end - action->begin))};
  // The input runs from after the marker and its blanks to the end of the reply, and holds at
  // least one character: a marker followed by blanks alone keeps the last blank.
  const auto input =
      find_line(text, 0, [&](std::size_t, std::size_t at) -> std::optional<std::size_t> {
        if (!text.substr(at).starts_with(ACTION_INPUT)) return std::nullopt;
        const std::size_t marker_end = at + ACTION_INPUT.size();
        const std::size_t begin = skip_blanks(text, marker_end);
        if (begin < text.size()) return begin;
        if (begin > marker_end) return begin - 1;
        return std::nullopt;
      });
  if (input) found.arguments = host::unicode::strip(until_marker(text, input->after));
  return found;
}

bool action_precedes_final(std::string_view text, std::size_t limit) {
  text = scanned(text, limit);
  const auto action = find_action(text);
  if (!action) return false;
  const auto final_line = find_final(text);
  return !final_line || action->line < *final_line;
}

std::string truncate_before_fabrication(std::string_view text, std::size_t limit) {
  text = scanned(text, limit);
  const auto hit = find_marker(text, 0, FABRICATION_MARKER);
  return std::string(hit ? text.substr(0, hit->line) : text);
}

}  // namespace korvel::runtime::agent::loops
