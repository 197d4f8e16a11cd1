// What the memory/reranker/cross_encoder.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
