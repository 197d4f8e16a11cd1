// What the interfaces/rag/rerankers/keyword.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
