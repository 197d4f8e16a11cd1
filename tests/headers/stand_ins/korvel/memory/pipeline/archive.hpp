// What the memory/pipeline/archive.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
