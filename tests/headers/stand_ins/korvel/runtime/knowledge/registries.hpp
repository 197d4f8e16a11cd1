// What the runtime/knowledge/registries.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
