// What the runtime/model/metadata/registry.hpp example leaves to the reader.
#pragma once

#include "korvel/runtime/model/contracts/capability.hpp"
#include "korvel/runtime/model/contracts/metadata.hpp"

using korvel::runtime::model::contracts::ModelCapability;
using korvel::runtime::model::contracts::ModelInfo;
