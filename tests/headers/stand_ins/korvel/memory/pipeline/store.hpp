// What the memory/pipeline/store.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
