// What the core/errors.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/core/scope.hpp"

inline std::shared_ptr<korvel::core::Scope> scope;
