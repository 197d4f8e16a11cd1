// What the runtime/knowledge/processing/document.hpp example leaves to the reader: a loader and a
// persister of the reader's own.
#pragma once

#include <memory>

#include <korvel/runtime/knowledge/processing/document.hpp>

inline std::shared_ptr<korvel::runtime::knowledge::processing::DocumentLoader> my_loader;
inline std::shared_ptr<korvel::runtime::knowledge::processing::ChunkPersister> my_store;
