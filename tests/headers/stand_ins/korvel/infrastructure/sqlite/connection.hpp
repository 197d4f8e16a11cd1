// What the infrastructure/sqlite/connection.hpp example leaves to the reader.
#pragma once

#include <vector>
