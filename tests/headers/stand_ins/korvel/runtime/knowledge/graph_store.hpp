// What the runtime/knowledge/graph_store.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
