// What the interfaces/rag/rerankers/cross_encoder.hpp example leaves to the reader.
#pragma once

#include "../../../../rag_names.hpp"
