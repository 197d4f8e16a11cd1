#include "korvel/runtime/evaluation/harness/internal/golden_line.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/number_text.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"

namespace korvel::runtime::evaluation::harness::internal {

namespace {

[[noreturn]] void wrong_kind(std::string_view member, std::string_view wanted, const Value& value) {
  throw host::TypeError(fmt::format("golden example \"{}\" must be {}, not {}", member, wanted,
                                    host::type_name(value)));
}

// The plain text form of `value`, taking a text over instead of copying it.
std::string text_of(Value& value) {
  return value.is_string() ? std::move(value.get_ref<std::string&>()) : host::str_form(value);
}

std::vector<std::string> source_ids(Value* ids) {
  std::vector<std::string> texts;
  if (ids == nullptr) return texts;
  if (!ids->is_array()) wrong_kind("expected_source_ids", "a list", *ids);
  texts.reserve(ids->size());
  for (Value& id : *ids) texts.push_back(text_of(id));
  return texts;
}

// The member `key` of the map `row`, to be moved from; null when absent.
Value* member(Value& row, std::string_view key) {
  auto found = row.find(key);
  return found == row.end() ? nullptr : &*found;
}

RelevanceGrades grades(const Value& relevance) {
  if (!relevance.is_object()) wrong_kind("expected_relevance", "a map", relevance);
  RelevanceGrades graded;
  for (const auto& [id, grade] : relevance.items())
    graded.insert_or_assign(id, host::py_int(grade));
  return graded;
}

}  // namespace

std::optional<GoldenExample> read_golden_line(std::string_view line) {
  // A line that opens and closes on printable ASCII (as an object does) has nothing to trim, so
  // it is parsed where it lies.
  const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  std::string trimmed;
  if (line.empty() || !printable(line.front()) || !printable(line.back())) {
    trimmed = host::unicode::strip(line);
    if (trimmed.empty()) return std::nullopt;
    line = trimmed;
  }
  Value row = host::json_loads(line);
  if (!row.is_object()) {
    throw host::TypeError(
        fmt::format("a golden example must be a JSON object, not {}", host::type_name(row)));
  }
  Value* question = member(row, "question");
  if (question == nullptr) throw host::KeyError(host::repr(Value("question")));
  if (!question->is_string()) wrong_kind("question", "text", *question);

  GoldenExample example;
  example.question = text_of(*question);
  if (Value* answer = member(row, "expected_answer")) example.expected_answer = text_of(*answer);
  example.expected_source_ids = source_ids(member(row, "expected_source_ids"));
  if (const Value* flag = member(row, "unanswerable")) {
    example.unanswerable = host::truthy(*flag);
  }
  if (Value* metadata = member(row, "metadata")) {
    if (!metadata->is_object()) wrong_kind("metadata", "a map", *metadata);
    example.metadata = std::move(*metadata);
  }
  if (const Value* relevance = member(row, "expected_relevance")) {
    example.expected_relevance = grades(*relevance);
  }
  return example;
}

}  // namespace korvel::runtime::evaluation::harness::internal
