// What the host/record.hpp example leaves to the reader: the enumeration of host/enum.hpp.
#pragma once

#include <boost/describe/enum.hpp>

#include "korvel/host/enum.hpp"

enum class Role { SYSTEM, USER, TOOL_CALL };
BOOST_DESCRIBE_ENUM(Role, SYSTEM, USER, TOOL_CALL)
