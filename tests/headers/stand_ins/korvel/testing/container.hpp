// What the testing/container.hpp example leaves to the reader.
#pragma once

#include <memory>

struct Database {
  virtual ~Database() = default;
};
struct SqliteDatabase : Database {};
struct InMemoryDatabase : Database {};
struct Clock {};
#define EXAMPLE_LOCALS auto clock = std::make_shared<Clock>();
