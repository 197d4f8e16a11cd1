// What the memory/pipeline/feedback.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
