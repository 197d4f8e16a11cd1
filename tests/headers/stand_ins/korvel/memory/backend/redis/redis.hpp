// What the memory/backend/redis/redis.hpp example leaves to the reader.
#pragma once

#include "../../../../memory_names.hpp"
