// What the memory/pipeline/consolidate.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
