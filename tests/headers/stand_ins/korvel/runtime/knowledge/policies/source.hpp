// What the runtime/knowledge/policies/source.hpp example leaves to the reader.
#pragma once

#include "../../../../knowledge_names.hpp"
