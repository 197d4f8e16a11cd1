// What the runtime/knowledge/pipeline/reindex.hpp example leaves to the reader: the
// in-memory stores.
#pragma once

#include <korvel/runtime/knowledge/storage_impl.hpp>
