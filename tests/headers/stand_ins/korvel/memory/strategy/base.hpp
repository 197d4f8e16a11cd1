// What the memory/strategy/base.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
#include "korvel/memory/strategy/keyword.hpp"
