// What the rag/rewrite.hpp example leaves to the reader.
#pragma once

#include "../../rag_refinement_names.hpp"
