// What the rag/agentic.hpp example leaves to the reader.
#pragma once

#include "../../rag_orchestration_names.hpp"
