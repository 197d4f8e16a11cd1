// What a task raises, in the form a test compares: "ValueError: <message>" for the library's
// errors, and any other exception marked as not one of them, so that a table of cases reports
// each case instead of stopping at the first foreign exception.
//
//   EXPECT_EQ(raised(store.get("r")), "TypeError: memory_records row 'r', column tags_json: ...");
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "korvel/async/run.hpp"
#include "korvel/async/task.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::test_support {

// The class name and message of what `task`, run on a loop of its own, raised; "" when nothing.
template <class T>
std::string raised(async::Task<T> task) {
  try {
    async::run(std::move(task));
  } catch (const host::Exception& e) {
    return std::string(e.class_name()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("not the library's error: ") + e.what();
  }
  return "";
}

}  // namespace korvel::test_support
