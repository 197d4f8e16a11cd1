#include "korvel/runtime/model/structured.hpp"

#include <cstddef>

#include "korvel/host/unicode.hpp"

namespace korvel::runtime::model {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonTag = "json";

// The bodies of the ``` fences of `text`, left to right: each opening fence runs to the nearest
// ``` after it (after its "json" tag, when it has one); an opening fence that never closes ends
// the search, since no later one can close either.
std::vector<std::string_view> fence_bodies(std::string_view text) {
  std::vector<std::string_view> bodies;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(kFence, from);
    if (open == std::string_view::npos) break;
    std::size_t body = open + kFence.size();
    if (text.substr(body, kJsonTag.size()) == kJsonTag) body += kJsonTag.size();
    const std::size_t close = text.find(kFence, body);
    if (close == std::string_view::npos) break;
    bodies.push_back(text.substr(body, close - body));
    from = close + kFence.size();
  }
  return bodies;
}

}  // namespace

std::string format_retry_feedback(const StructuredOutputError& error) {
  return "Your previous response could not be parsed as the required JSON.\nError: " +
         error.message() +
         "\nRespond again with ONLY a valid JSON object matching the required schema \u2014 no "
         "prose, no markdown fences.";
}

namespace internal {

std::vector<std::string> candidate_payloads(std::string_view text) {
  std::vector<std::string> candidates;
  auto keep = [&candidates](std::string candidate) {
    if (!candidate.empty()) candidates.push_back(std::move(candidate));
  };
  keep(host::unicode::strip(text));
  for (std::string_view body : fence_bodies(text)) keep(host::unicode::strip(body));
  keep(first_balanced_json(text));
  return candidates;
}

std::string first_balanced_json(std::string_view text) {
  const std::size_t start = text.find_first_of("{[");
  if (start == std::string_view::npos) return {};
  const char opener = text[start];
  const char closer = opener == '{' ? '}' : ']';
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return std::string(text.substr(start, i - start + 1));
    }
  }
  return {};
}

void throw_nothing_parseable(std::string_view text, const std::optional<std::string>& last_error) {
  std::string message = "No parseable JSON found in model output";
  if (last_error) message += " (last JSON error: " + *last_error + ")";
  throw StructuredOutputError(std::move(message), std::string(text));
}

void throw_mismatch(std::string_view type_name, const host::ValidationError& error,
                    std::string_view text) {
  std::throw_with_nested(StructuredOutputError(
      "Output is valid JSON but does not match " + std::string(type_name) + ": " + error.what(),
      std::string(text)));
}

}  // namespace internal

}  // namespace korvel::runtime::model
