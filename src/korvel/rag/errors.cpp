#include "korvel/rag/errors.hpp"

#include <utility>

namespace korvel::rag {

RAGError::RAGError(std::string message, Value details, std::exception_ptr cause)
    : host::RuntimeError(std::move(message)),
      details_(details.is_object() && !details.empty() ? std::move(details) : Value::object()),
      cause_(std::move(cause)) {}

}  // namespace korvel::rag
