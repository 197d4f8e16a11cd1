// What the memory/pipeline/search.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
