// What the runtime/knowledge/interfaces_extension.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
