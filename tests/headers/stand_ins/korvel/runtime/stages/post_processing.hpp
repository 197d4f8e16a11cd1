// What the runtime/stages/post_processing.hpp example leaves to the reader.
#pragma once

#include "../../../runtime_names.hpp"
