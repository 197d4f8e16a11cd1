// What the memory/pipeline/registry.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
