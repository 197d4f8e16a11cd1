// What the core/container/constructors.hpp example leaves to the reader.
#pragma once

#include "korvel/core/container/container.hpp"
#include "korvel/host/imports.hpp"

struct Database {
  virtual ~Database() = default;
};
struct SqliteDatabase : Database {};
inline korvel::core::Container container;
