#include "korvel/host/errors.hpp"

#include <cxxabi.h>

#include <typeinfo>

#include "korvel/host/type_ref.hpp"

namespace korvel::host {

std::string class_name_of(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  if (own != nullptr && own->named_class() == typeid(error)) return std::string(own->class_name());
  return std::string(type_ref_of_info(typeid(error)).name());
}

std::string class_name_of(std::exception_ptr error) {
  if (!error) return "UnknownError";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return class_name_of(e);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? std::string(type_ref_of_info(*type).name()) : "UnknownError";
  }
}

}  // namespace korvel::host
