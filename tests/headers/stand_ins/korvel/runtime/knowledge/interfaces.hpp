// What the runtime/knowledge/interfaces.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
