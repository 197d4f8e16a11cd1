// The host's ordinary error classes.
//
// Every recoverable error of the library derives from `korvel::host::Exception`, which derives
// from `std::exception`; `what()` is the message. Each class reports its bare class name through
// `class_name()`, so results and logs can carry it as data. Cancellation (`CancelledError`) is
// deliberately outside this tree: `catch (const std::exception&)` never swallows it.
//
//   #include <iostream>
//   try {
//     parse_settings();
//   } catch (const korvel::ValueError& e) {
//     std::cerr << e.class_name() << ": " << e.what() << "\n";
//   }
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace korvel::host {

// Root of the ordinary (recoverable) errors.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // Replaces the message; errors whose message stays writable after construction use this.
  void set_message(std::string message) { message_ = std::move(message); }

  // The bare class name this error reports, e.g. "ValueError". A class derived without its own
  // override reports its base's name here; `class_name_of` gives the most derived class's name.
  virtual std::string_view class_name() const noexcept { return "Exception"; }

  // The class whose `class_name()` is in effect, for telling whether a derived class left it to
  // its base. Errors declared with KORVEL_DECLARE_ERROR override both.
  virtual const std::type_info& named_class() const noexcept { return typeid(Exception); }

 private:
  std::string message_;
};

// Declares `Name`, derived from `Base`, constructed from a message, reporting "Name".
#define KORVEL_DECLARE_ERROR(Name, Base)                                                 \
  class Name : public Base {                                                             \
   public:                                                                               \
    using Base::Base;                                                                    \
    std::string_view class_name() const noexcept override { return #Name; }              \
    const std::type_info& named_class() const noexcept override { return typeid(Name); } \
  }

KORVEL_DECLARE_ERROR(ValueError, Exception);
KORVEL_DECLARE_ERROR(TypeError, Exception);
KORVEL_DECLARE_ERROR(LookupError, Exception);
KORVEL_DECLARE_ERROR(KeyError, LookupError);
KORVEL_DECLARE_ERROR(IndexError, LookupError);
KORVEL_DECLARE_ERROR(RuntimeError, Exception);
KORVEL_DECLARE_ERROR(NotImplementedError, RuntimeError);
KORVEL_DECLARE_ERROR(TimeoutError, Exception);
KORVEL_DECLARE_ERROR(OverflowError, Exception);
KORVEL_DECLARE_ERROR(ImportError, Exception);
KORVEL_DECLARE_ERROR(AttributeError, Exception);
// A file or other operating-system resource that could not be used; the message names the path
// and the system's reason ("Is a directory", "Permission denied").
KORVEL_DECLARE_ERROR(OSError, Exception);

// The bare class name of any error's most derived class: its `class_name()` when that class
// declares it (KORVEL_DECLARE_ERROR does), otherwise the unqualified C++ type name without
// template arguments, as `TypeRef` gives it ("bad_alloc", "QuotaExceeded" for a host's own
// `class QuotaExceeded : public ValueError`).
std::string class_name_of(const std::exception& error);

// The bare class name of a caught exception_ptr's error; "CancelledError" for a cancellation and
// "UnknownError" for something that is not an exception class.
std::string class_name_of(std::exception_ptr error);

}  // namespace korvel::host

namespace korvel {
using host::AttributeError;
using host::ImportError;
using host::IndexError;
using host::KeyError;
using host::LookupError;
using host::NotImplementedError;
using host::OSError;
using host::OverflowError;
using host::RuntimeError;
using host::TimeoutError;
using host::TypeError;
using host::ValueError;
}  // namespace korvel
