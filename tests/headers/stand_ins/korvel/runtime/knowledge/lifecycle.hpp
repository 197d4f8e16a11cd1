// What the runtime/knowledge/lifecycle.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
