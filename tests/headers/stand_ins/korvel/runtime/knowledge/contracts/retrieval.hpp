// What the runtime/knowledge/contracts/retrieval.hpp example leaves to the reader.
#pragma once

#include "../../../../knowledge_names.hpp"
