#include "korvel/async/failure_hook.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "korvel/host/errors.hpp"

namespace korvel::async {

namespace {

std::mutex hook_mutex;
FailureHook installed_hook;

std::string describe(std::exception_ptr error) {
  std::string text = host::class_name_of(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') text += std::string(": ") + e.what();
  } catch (...) {
  }
  return text;
}

}  // namespace

FailureHook set_unobserved_failure_hook(FailureHook hook) {
  std::lock_guard lock(hook_mutex);
  return std::exchange(installed_hook, std::move(hook));
}

void report_unobserved_failure(std::exception_ptr error) noexcept {
  try {
    FailureHook hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = installed_hook;
    }
    if (hook) {
      hook(error);
    } else {
      std::fprintf(stderr, "korvel: a task failed and nobody awaited it: %s\n",
                   describe(error).c_str());
    }
  } catch (...) {
    // A failing reporter must not take the loop down with it.
  }
}

}  // namespace korvel::async
