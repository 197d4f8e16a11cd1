// What the runtime/stages/execution.hpp example leaves to the reader.
#pragma once

#include "../../../runtime_names.hpp"
