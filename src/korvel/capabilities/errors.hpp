// Coded errors of capability handling.
//
// Every class derives from `CapabilityError`. Unlike most coded errors these keep their
// constructor arguments as named fields and leave `details()` empty; each class's code is also
// readable without an instance as its `CODE` constant.
//
//   try {
//     co_await registry.resolve("chat", nullptr);
//   } catch (const korvel::capabilities::NoImplementationError& e) {
//     e.attempted;  // names of every entry that was considered
//   }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvel/errors/base.hpp"

namespace korvel::capabilities {

// Base of the family; code "CAPABILITY_ERROR".
class CapabilityError : public KorvelError {
 public:
  static constexpr std::string_view CODE = "CAPABILITY_ERROR";
  explicit CapabilityError(std::string message) : CapabilityError(std::move(message), CODE) {}
  std::string_view class_name() const noexcept override { return "CapabilityError"; }

 protected:
  // Derived classes hand in their own class-level code.
  CapabilityError(std::string message, std::string_view code)
      : KorvelError(std::move(message), std::string(code)) {}
};

// "Capability '{name}' not found"; code "CAPABILITY_NOT_FOUND".
class CapabilityNotFoundError : public CapabilityError {
 public:
  static constexpr std::string_view CODE = "CAPABILITY_NOT_FOUND";
  explicit CapabilityNotFoundError(std::string capability_name);
  std::string_view class_name() const noexcept override { return "CapabilityNotFoundError"; }
  std::string capability_name;
};

// "No implementation available for capability '{name}'"; code "NO_IMPLEMENTATION". `attempted`
// names the entries that were considered (empty when none were given).
class NoImplementationError : public CapabilityError {
 public:
  static constexpr std::string_view CODE = "NO_IMPLEMENTATION";
  explicit NoImplementationError(std::string capability_name,
                                 std::vector<std::string> attempted = {});
  std::string_view class_name() const noexcept override { return "NoImplementationError"; }
  std::string capability_name;
  std::vector<std::string> attempted;
};

// "Capability '{name}' is disabled"; code "CAPABILITY_DISABLED".
class CapabilityDisabledError : public CapabilityError {
 public:
  static constexpr std::string_view CODE = "CAPABILITY_DISABLED";
  explicit CapabilityDisabledError(std::string capability_name);
  std::string_view class_name() const noexcept override { return "CapabilityDisabledError"; }
  std::string capability_name;
};

// "Strategy '{name}' failed: {reason}"; code "STRATEGY_ERROR". The reason lives in the message.
class StrategyError : public CapabilityError {
 public:
  static constexpr std::string_view CODE = "STRATEGY_ERROR";
  StrategyError(std::string strategy_name, std::string_view reason);
  std::string_view class_name() const noexcept override { return "StrategyError"; }
  std::string strategy_name;
};

// "Contract validation failed for '{name}': {errors joined with ', '}"; code
// "CONTRACT_VALIDATION_ERROR".
class ContractValidationError : public CapabilityError {
 public:
  static constexpr std::string_view CODE = "CONTRACT_VALIDATION_ERROR";
  ContractValidationError(std::string capability_name, std::vector<std::string> errors);
  std::string_view class_name() const noexcept override { return "ContractValidationError"; }
  std::string capability_name;
  std::vector<std::string> errors;
};

}  // namespace korvel::capabilities
