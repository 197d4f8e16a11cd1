// What the memory/reranker/embedding.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
