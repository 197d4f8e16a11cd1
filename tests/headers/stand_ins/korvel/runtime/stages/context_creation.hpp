// What the runtime/stages/context_creation.hpp example leaves to the reader.
#pragma once

#include "../../../runtime_names.hpp"
