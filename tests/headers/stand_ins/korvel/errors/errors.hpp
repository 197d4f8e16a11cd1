// What the errors/errors.hpp example leaves to the reader.
#pragma once

void call_provider();
