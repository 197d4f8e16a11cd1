// What the infrastructure/sqlite/serial_worker.hpp example leaves to the reader.
#pragma once

#include <korvel/infrastructure/sqlite/connection.hpp>
