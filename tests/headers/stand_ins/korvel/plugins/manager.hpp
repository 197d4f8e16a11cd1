// What the plugins/manager.hpp example leaves to the reader.
#pragma once

#include "../../plugin_names.hpp"
