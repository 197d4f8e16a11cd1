#include "korvel/errors/base.hpp"

namespace korvel::errors {

KorvelError::KorvelError(std::string message, std::string code, nlohmann::ordered_json details)
    : host::Exception(std::move(message)),
      code_(std::move(code)),
      details_(details.is_object() && !details.empty() ? std::move(details)
                                                       : nlohmann::ordered_json::object()) {}

}  // namespace korvel::errors
