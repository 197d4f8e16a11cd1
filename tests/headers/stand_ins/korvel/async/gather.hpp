// What the async/gather.hpp example leaves to the reader.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "korvel/async/task.hpp"

extern const int id;
korvel::async::Task<std::string> fetch_page();
korvel::async::Task<std::string> load_user(int id);
extern std::vector<korvel::async::Task<int>> size_tasks;
extern std::vector<korvel::async::Task<int>> jobs;
void report(std::exception_ptr error);
