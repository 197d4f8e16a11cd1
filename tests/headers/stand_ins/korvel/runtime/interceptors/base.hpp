// What the runtime/interceptors/base.hpp example leaves to the reader.
#pragma once

#include "../../../runtime_names.hpp"
