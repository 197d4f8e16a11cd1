// What the memory/reranker/keyword.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
