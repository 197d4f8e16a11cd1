// What the core/container/container.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/logging/base.hpp"

struct Database {
  virtual ~Database() = default;
};
struct SqliteDatabase : Database {};
inline std::shared_ptr<korvel::logging::Logger> my_logger;
