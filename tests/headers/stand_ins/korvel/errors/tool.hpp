// What the errors/tool.hpp example leaves to the reader.
#pragma once

void run_tool();
