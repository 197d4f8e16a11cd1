// The memory suites' name for the shared scripted language model.
#pragma once

#include "support/scripted_provider.hpp"

namespace korvel::memory::testing {
using test_support::ScriptedProvider;
}  // namespace korvel::memory::testing
