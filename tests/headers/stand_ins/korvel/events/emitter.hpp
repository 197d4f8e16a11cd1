// What the events/emitter.hpp example leaves to the reader.
#pragma once

#include <iostream>
