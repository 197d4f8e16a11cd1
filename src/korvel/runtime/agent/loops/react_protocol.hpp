// The plain-text protocol of the ReAct loop: the system prompt that teaches it, and the reading
// of a model reply for a tool request ("Action:" / "Action Input:") or a final answer
// ("Final Answer:").
//
// A marker counts only at the start of a line, after nothing but blanks and tabs, spelled exactly
// (letter case matters, the colon right after the word). An action names its tool with word
// characters (any script), "." and "-"; its input runs to the next marker line; an answer runs
// from its marker to the next marker line. Answers and inputs come back stripped.
//
//   std::string prompt = react_system_prompt(tools, "Be brief.");
//   if (!action_precedes_final(reply)) {
//     if (auto answer = parse_final_answer(reply)) finish(*answer);
//   }
//   if (auto action = parse_action(reply)) run(action->name, action->arguments);
//
// Replies are outside input: every operation reads at most `limit` bytes of a reply (cut back to
// a whole character) and runs in time linear in what it reads. Replies are UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/tools/base.hpp"

namespace korvel::runtime::agent::loops {

// How much of a reply the protocol reads: 1 MiB, far beyond any answer a model gives.
inline constexpr std::size_t REACT_SCAN_LIMIT = std::size_t{1} << 20;

inline constexpr std::string_view FINAL_ANSWER_MARKER = "Final Answer:";

// A tool request: the tool's name and its raw argument text (empty without an input line).
struct ReActAction {
  std::string name{};
  std::string arguments{};

  bool operator==(const ReActAction&) const = default;
};

// The system prompt: the opening line, the instructions when non-empty, the tools ("- name:
// description") when there are any, and the protocol block.
std::string react_system_prompt(const std::vector<std::shared_ptr<tools::Tool>>& tools,
                                const std::optional<std::string>& instructions);

// The text after the first "Final Answer:" line's marker, up to the next marker line, stripped
// (possibly empty); nothing when the reply has no such line.
std::optional<std::string> parse_final_answer(std::string_view text,
                                              std::size_t limit = REACT_SCAN_LIMIT);

// The first action line's tool name with the first "Action Input:" of the reply (wherever it
// stands), cut before the next marker line and stripped; nothing without an action line.
std::optional<ReActAction> parse_action(std::string_view text,
                                        std::size_t limit = REACT_SCAN_LIMIT);

// True when the reply has an action line and no "Final Answer:" line before it.
bool action_precedes_final(std::string_view text, std::size_t limit = REACT_SCAN_LIMIT);

// The reply up to its first "Observation:" or "Final Answer:" line (one the model made up while
// asking for a tool), unstripped; the whole reply when there is none.
std::string truncate_before_fabrication(std::string_view text,
                                        std::size_t limit = REACT_SCAN_LIMIT);

}  // namespace korvel::runtime::agent::loops
