// What the runtime/knowledge/contracts/embedding.hpp example leaves to the reader.
#pragma once

#include "../../../../knowledge_names.hpp"
