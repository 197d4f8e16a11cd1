// What a provider call answered, before the model runtime turns it into a `ModelResponse`.
//
// `ModelRuntime` calls a provider's `chat` and gets a `ProviderResponse`. A runtime that
// overrides its provider call may answer plain text, or any other answer described by the named
// fields of `GenericAnswer`; response adapters receive whichever it is.
//
//   RawResponse raw = std::string("Paris");
//   RawResponse other = GenericAnswer{.text = "Paris",
//                                     .usage = GenericUsage{.input_tokens = 7},
//                                     .finish_reason = "length"};
#pragma once

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "korvel/providers/contracts.hpp"

namespace korvel::runtime::model {

// Token counts of a generic answer, under either naming: a count that was not reported is 0.
struct GenericUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t input_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t total_tokens = 0;

  bool operator==(const GenericUsage&) const = default;
};
BOOST_DESCRIBE_STRUCT(GenericUsage, (),
                      (prompt_tokens, input_tokens, completion_tokens, output_tokens, total_tokens))

// An answer read by its named fields. `content` is preferred to `text`; `finish_reason` is the
// text value of a finish reason. Without either text field, the answer's display form becomes the
// content.
struct GenericAnswer {
  std::optional<std::string> content{};
  std::optional<std::string> text{};
  std::optional<GenericUsage> usage{};
  std::optional<std::string> finish_reason{};

  bool operator==(const GenericAnswer&) const = default;
};
BOOST_DESCRIBE_STRUCT(GenericAnswer, (), (content, text, usage, finish_reason))

// A provider's chat answer, a plain text, or another answer.
using RawResponse = std::variant<providers::ProviderResponse, std::string, GenericAnswer>;

}  // namespace korvel::runtime::model
