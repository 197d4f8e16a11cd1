// What the rag/expansion.hpp example leaves to the reader.
#pragma once

#include "../../rag_refinement_names.hpp"
