// What the runtime/model/contracts/streaming.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/request.hpp"
