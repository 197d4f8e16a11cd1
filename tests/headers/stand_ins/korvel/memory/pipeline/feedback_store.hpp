// What the memory/pipeline/feedback_store.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
