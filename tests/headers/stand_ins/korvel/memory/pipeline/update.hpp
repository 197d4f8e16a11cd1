// What the memory/pipeline/update.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
