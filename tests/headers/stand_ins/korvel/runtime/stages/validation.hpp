// What the runtime/stages/validation.hpp example leaves to the reader.
#pragma once

#include "../../../runtime_names.hpp"
