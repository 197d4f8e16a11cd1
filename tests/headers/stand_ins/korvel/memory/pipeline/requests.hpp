// What the memory/pipeline/requests.hpp example leaves to the reader.
#pragma once

#include "../../../pipeline_names.hpp"
