// What the memory/reranker/base.hpp example leaves to the reader.
#pragma once

#include "../../../retrieval_names.hpp"
#include "korvel/memory/reranker/keyword.hpp"
