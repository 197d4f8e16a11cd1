// What the experience adapter's example leaves to the reader: the runtime's registry and reads,
// as the runtime header's example has them.
#pragma once

#include "runtime.hpp"
