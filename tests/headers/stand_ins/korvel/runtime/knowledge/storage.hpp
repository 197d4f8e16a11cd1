// What the runtime/knowledge/storage.hpp example leaves to the reader.
#pragma once

#include <korvel/runtime/knowledge/storage_impl.hpp>
#include "../../../knowledge_names.hpp"
