// What the runtime/knowledge/storage.hpp example leaves to the reader.
#pragma once

#include "../../../knowledge_names.hpp"
#include <korvel/runtime/knowledge/storage_impl.hpp>
