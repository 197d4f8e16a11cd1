// A class handed around as a value: type identity plus the bare class name.
//
// Wherever a class is used as a key (a service type, a registered component, an error class) the
// library holds a `TypeRef`. Two refs are equal when they name the same C++ type, also across
// shared libraries loaded at run time; the bare name is the unqualified class name ("Engine" for
// `korvel::core::Engine`, "Box" for `Box<int>`) unless a different name was registered for it.
//
//   TypeRef engine = type_ref<Engine>();
//   engine.name();                               // "Engine"
//   std::unordered_map<TypeRef, int> counts{{engine, 1}};
//   TypeRef dynamic = type_ref_of(*provider);    // the provider's most derived class
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace korvel::host {

class TypeRef;

namespace internal {
// The ref for `type`, with its name interned on first use (see type_ref.cpp).
TypeRef intern_type(const std::type_info& type);
}  // namespace internal

// Identity and bare name of one C++ type. Cheap to copy; compares and hashes by type identity.
class TypeRef {
 public:
  // The bare class name: the registered name, or the unqualified declared name without template
  // arguments.
  std::string_view name() const noexcept { return *name_; }
  const std::type_info& info() const noexcept { return *type_; }
  std::type_index index() const noexcept { return std::type_index(*type_); }

  friend bool operator==(const TypeRef& a, const TypeRef& b) noexcept {
    return *a.type_ == *b.type_;
  }
  friend std::ostream& operator<<(std::ostream& out, const TypeRef& ref) {
    return out << ref.name();
  }

 private:
  friend TypeRef internal::intern_type(const std::type_info& type);
  TypeRef(const std::type_info* type, const std::string* name) : type_(type), name_(name) {}

  const std::type_info* type_;
  const std::string* name_;  // interned for the life of the process
};

// Hashes a ref by its type's identity, for tables keyed by refs (`std::hash<TypeRef>` is this).
struct TypeRefHash {
  std::size_t operator()(const TypeRef& ref) const noexcept { return ref.info().hash_code(); }
};

// The ref of `T` (cv-qualifiers and references ignored, as `typeid` does).
template <class T>
TypeRef type_ref() {
  static const TypeRef ref = internal::intern_type(typeid(T));
  return ref;
}

// The ref of the most derived type of `object` (its dynamic type when it is polymorphic).
template <class T>
TypeRef type_ref_of(const T& object) {
  return internal::intern_type(typeid(object));
}

// The ref of a type known only by its `std::type_info`.
inline TypeRef type_ref_of_info(const std::type_info& type) { return internal::intern_type(type); }

// Gives `type` the bare name `name` instead of its declared one (for a class whose C++ name
// cannot be the name the system reports). Must run before the first ref of that type is made,
// typically at static initialisation; returns false, changing nothing, when the type already has
// a different name.
bool register_type_name(const std::type_info& type, std::string name);

}  // namespace korvel::host

template <>
struct std::hash<korvel::host::TypeRef> : korvel::host::TypeRefHash {};

template <>
struct fmt::formatter<korvel::host::TypeRef> : fmt::formatter<std::string_view> {
  auto format(const korvel::host::TypeRef& ref, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(ref.name(), ctx);
  }
};

namespace korvel {
using host::type_ref;
using host::type_ref_of;
using host::TypeRef;
}  // namespace korvel
