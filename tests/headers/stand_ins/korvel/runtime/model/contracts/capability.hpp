// What the runtime/model/contracts/capability.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/request.hpp"

extern korvel::runtime::model::contracts::ModelRequest request;
