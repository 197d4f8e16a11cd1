// What the runtime/knowledge/storage.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
