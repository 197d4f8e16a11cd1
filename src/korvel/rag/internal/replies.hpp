// Reading the replies of the language-model calls of the RAG building blocks.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "korvel/async/cancelling.hpp"
#include "korvel/host/value.hpp"

namespace korvel::rag::internal {

// What a proposed query is compared by: trimmed and lower-cased.
std::string query_key(std::string_view text);

// The first non-blank line of `reply`, trimmed; empty when the reply is blank.
std::string first_line(std::string_view reply);

// The first number written in `text` (optional digits, an optional point, at least one digit)
// and the byte offset just past it. A number with a minus sign right before it reads as 0: the
// sign is not part of the match, and dropping it would turn a negative verdict positive.
struct FirstNumber {
  double value = 0.0;
  std::size_t end = 0;
};
std::optional<FirstNumber> first_number(std::string_view text);

// The fields a warning carries about the error it survived: "error" and "error_type".
Value failure_fields(const std::exception& error);

// The same fields of the error being handled, for a part that survives it: an ordinary error, or a
// CancelledError the part's work raised while nobody cancelled the caller since `mark`, taken as
// the part's work began. Anything else (the caller's cancel, a thrown object that is no error) is
// rethrown as it is. Call it only inside a catch handler:
//
//   async::CancelMark mark;
//   try {
//     co_await grade();
//   } catch (...) {
//     warn("grader failed", internal::handled_failure_fields(mark));
//   }
Value handled_failure_fields(const async::CancelMark& mark);

}  // namespace korvel::rag::internal
