// What the memory/pipeline/pipeline.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
