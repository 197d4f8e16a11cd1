// Reading a validated record out of a model's free-text answer.
//
// `parse_structured<T>` tries, in order, the whole answer, the body of every ``` fence (an opening
// "json" tag dropped), and the first balanced {...} or [...] span; the first candidate that
// decodes as JSON is validated into a `T` (a validated record, see host/validated.hpp) and is the
// answer, or the mismatch is raised. When nothing decodes it raises too. `format_retry_feedback`
// turns either failure into the text to send back to the model. Extraction scans the answer in
// linear time without regular expressions, so answers of any size cost no backtracking.
//
//   struct Verdict {
//     std::string label{};
//     double confidence = 0.0;
//     bool operator==(const Verdict&) const = default;
//   };
//   BOOST_DESCRIBE_STRUCT(Verdict, (), (label, confidence))
//
//   try {
//     Verdict verdict = parse_structured<Verdict>(answer_text);
//   } catch (const StructuredOutputError& error) {
//     std::string follow_up = format_retry_feedback(error);
//   }
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/type_ref.hpp"
#include "korvel/host/validated.hpp"

namespace korvel::runtime::model {

// The model's answer could not be turned into the requested record. `message()` says why;
// `text()` is the whole answer as given. A mismatch carries the `ValidationError` as its nested
// cause (`std::rethrow_if_nested`).
class StructuredOutputError : public host::Exception {
 public:
  StructuredOutputError(std::string message, std::string text)
      : host::Exception(std::move(message)), text_(std::move(text)) {}

  std::string_view class_name() const noexcept override { return "StructuredOutputError"; }
  const std::type_info& named_class() const noexcept override {
    return typeid(StructuredOutputError);
  }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// The text that asks the model to answer again with only a fitting JSON object: three lines, the
// middle one "Error: " and the error's message.
std::string format_retry_feedback(const StructuredOutputError& error);

namespace internal {

// The payloads to try, in order: `text` stripped, each fence body stripped, the first balanced
// span; empty ones left out, repeats kept.
std::vector<std::string> candidate_payloads(std::string_view text);
// The first span of `text` from its first "{" or "[" to the bracket that closes it, brackets
// inside JSON strings not counted; "" when there is no opener or it never closes.
std::string first_balanced_json(std::string_view text);
// "No parseable JSON found in model output", with the last decoding error when there was one.
[[noreturn]] void throw_nothing_parseable(std::string_view text,
                                          const std::optional<std::string>& last_error);
// Raises the mismatch error for the record `type_name`; call it while handling the
// ValidationError, which becomes the nested cause.
[[noreturn]] void throw_mismatch(std::string_view type_name, const host::ValidationError& error,
                                 std::string_view text);

}  // namespace internal

// The first candidate payload of `text` that decodes, validated into a `T`. Raises
// StructuredOutputError when that payload does not fit `T` (later candidates are not tried) or
// when no candidate decodes; other errors of decoding or validation propagate.
template <host::Record T>
T parse_structured(std::string_view text) {
  std::optional<std::string> last_error;
  for (const std::string& candidate : internal::candidate_payloads(text)) {
    Value decoded;
    try {
      decoded = host::json_loads(candidate);
    } catch (const host::JsonDecodeError& error) {
      last_error = error.what();
      continue;
    }
    try {
      return host::validate<T>(decoded);
    } catch (const host::ValidationError& error) {
      internal::throw_mismatch(host::type_ref<T>().name(), error, text);
    }
  }
  internal::throw_nothing_parseable(text, last_error);
}

}  // namespace korvel::runtime::model
