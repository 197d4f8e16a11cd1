// What the core/module.hpp example leaves to the reader.
#pragma once

#include "korvel/core/container/container.hpp"

struct Invoices {};
