// Making outside text in a log event safe to render. Not part of the interface.
#pragma once

#include "korvel/host/value.hpp"

namespace korvel::logging::internal {

// Replaces, in place and at any depth, every text and map key of `value` that is not UTF-8 with
// its repaired form (each ill-formed part becomes U+FFFD), and every bytes value with the text
// it holds, repaired alike. Walks without recursion.
void repair_text(Value& value);

}  // namespace korvel::logging::internal
