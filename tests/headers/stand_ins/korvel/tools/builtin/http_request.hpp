// What the tools/builtin/http_request.hpp example leaves to the reader.
#pragma once

#include "../../../tool_names.hpp"
