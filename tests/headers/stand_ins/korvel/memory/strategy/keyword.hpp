// What the memory/strategy/keyword.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
