// What the async/completion.hpp example leaves to the reader.
#pragma once

#include <functional>
#include <string>

extern const std::string url;
int start_transfer(const std::string& url, std::function<void(std::string)> on_body);
void abort_transfer(int id);
