// What the runtime/hooks/base.hpp example leaves to the reader.
#pragma once

#include "../../../runtime_names.hpp"
