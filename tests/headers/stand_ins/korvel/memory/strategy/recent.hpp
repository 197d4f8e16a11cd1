// What the memory/strategy/recent.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
