// What the interfaces/rag/adapters/web.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
