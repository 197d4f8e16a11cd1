// What the memory/pipeline/restore.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
