// The error a host raises for failures of its RAG layer.
//
// `RAGError` sits outside the coded error tree: it has no code, and a handler for `KorvelError`
// lets it pass, while one for the host's base error (`korvel::Exception`) catches it. It carries
// a details map (never null) and, optionally, the error that caused it.
//
//   try {
//     co_await answer_question();
//   } catch (const std::exception& e) {
//     throw rag::RAGError("retrieval failed", Value{{"provider", "web"}},
//     std::current_exception());
//   }
#pragma once

#include <exception>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::rag {

class RAGError : public host::RuntimeError {
 public:
  // `details` is kept when it is a map with entries; anything else (null, an empty map) leaves
  // an empty map. `cause` is stored as given; the message stays this error's own text.
  explicit RAGError(std::string message, Value details = nullptr, std::exception_ptr cause = {});

  std::string_view class_name() const noexcept override { return "RAGError"; }
  const std::type_info& named_class() const noexcept override { return typeid(RAGError); }

  const Value& details() const noexcept { return details_; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  Value details_;
  std::exception_ptr cause_;
};

}  // namespace korvel::rag
