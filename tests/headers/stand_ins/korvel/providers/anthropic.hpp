// What the providers/anthropic.hpp example leaves to the reader.
#pragma once

#include <iostream>

#include "../../provider_names.hpp"
