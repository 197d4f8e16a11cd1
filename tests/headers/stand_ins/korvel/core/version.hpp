// What the core/version.hpp example leaves to the reader.
#pragma once

#include <iostream>
