// What the interfaces/rag/registry.hpp example leaves to the reader.
#pragma once

#include "../../../rag_names.hpp"
