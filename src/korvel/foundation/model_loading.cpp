#include "korvel/foundation/model_loading.hpp"

#include "korvel/host/text.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::foundation::internal {

namespace {

void warn(std::string_view message, std::vector<Value> args) {
  ::korvel::logging::get_named_logger("korvel.foundation.model_loading")
      ->warning(host::percent_format(message, args));
}

}  // namespace

void warn_model_unavailable(std::string_view what, const std::exception& error) {
  warn("%s unavailable: %s", {Value(std::string(what)), Value(error.what())});
}

void warn_retrying_on_cpu(std::string_view what, const std::exception& error) {
  warn("%s failed to load on the default device (%s: %s); retrying on CPU",
       {Value(std::string(what)), Value(host::class_name_of(error)), Value(error.what())});
}

void warn_cpu_failed(std::string_view what, const std::exception& error) {
  warn("%s could not be loaded on CPU either (%s: %s); continuing without it",
       {Value(std::string(what)), Value(host::class_name_of(error)), Value(error.what())});
}

}  // namespace korvel::foundation::internal
