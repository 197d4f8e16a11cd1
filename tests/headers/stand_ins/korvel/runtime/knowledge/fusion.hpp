// What the runtime/knowledge/fusion.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
