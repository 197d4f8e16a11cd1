// Names the organization headers' examples leave to the reader: the components they talk to and
// what a host does with an answer.
#pragma once

#include <memory>
#include <string>

#include <korvel/host/value.hpp>
#include <korvel/organization/organization.hpp>
#include <korvel/runtime/agent/runtime.hpp>

inline korvel::organization::types::DelegationRequest request;
inline korvel::organization::interfaces::DelegationExecutor executor;
inline void use(const korvel::Value&) {}
inline void use(const std::string&) {}
