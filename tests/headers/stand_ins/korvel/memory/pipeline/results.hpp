// What the memory/pipeline/results.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
