// What the runtime/workflow/runtime/runtime.hpp example leaves to the reader.
#pragma once

#include <iostream>

#include <korvel/runtime/workflow/checkpoint_sqlite.hpp>
#include <korvel/runtime/workflow/contracts.hpp>

namespace example {
extern const korvel::runtime::workflow::WorkflowDefinition& definition;
}  // namespace example
