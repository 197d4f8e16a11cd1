// The six extension points through which host code brings strategies of its own into an
// organization. Each is an interface whose only requirement is a `name`; what an extension does
// beyond that is agreed between the host code that registers it and the code that looks it up.
//
//   struct Cheapest : RoutingStrategyExtension {
//     std::string name() const override { return "cheapest"; }
//   };
#pragma once

#include <string>

namespace korvel::organization::extensions {

class RoutingStrategyExtension {
 public:
  virtual ~RoutingStrategyExtension() = default;
  virtual std::string name() const = 0;
};

class DelegationStrategyExtension {
 public:
  virtual ~DelegationStrategyExtension() = default;
  virtual std::string name() const = 0;
};

class CapabilityMatcherExtension {
 public:
  virtual ~CapabilityMatcherExtension() = default;
  virtual std::string name() const = 0;
};

class OrganizationPolicyExtension {
 public:
  virtual ~OrganizationPolicyExtension() = default;
  virtual std::string name() const = 0;
};

class TeamStrategyExtension {
 public:
  virtual ~TeamStrategyExtension() = default;
  virtual std::string name() const = 0;
};

class ConflictResolverExtension {
 public:
  virtual ~ConflictResolverExtension() = default;
  virtual std::string name() const = 0;
};

}  // namespace korvel::organization::extensions
