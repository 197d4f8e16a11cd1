#include "korvel/host/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace korvel::host {

namespace {

std::string demangled_bare_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Drop template arguments, then every enclosing namespace or class.
  if (auto angle = name.find('<'); angle != std::string::npos) name.resize(angle);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

std::string class_name_of(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) {
    return std::string(own->class_name());
  }
  return demangled_bare_name(typeid(error));
}

std::string class_name_of(std::exception_ptr error) {
  if (!error) return "UnknownError";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return class_name_of(e);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangled_bare_name(*type) : "UnknownError";
  }
}

}  // namespace korvel::host
