// What the memory/pipeline/delete.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
