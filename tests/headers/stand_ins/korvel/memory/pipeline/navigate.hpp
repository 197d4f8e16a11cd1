// What the memory/pipeline/navigate.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
