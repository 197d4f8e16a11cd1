// What the runtime/pipeline.hpp example leaves to the reader.
#pragma once

#include "../../runtime_names.hpp"
