// Health of plugins and a boundary around calls into one plugin.
//
// `PluginHealthTracker` keeps the last status reported for each plugin and folds them into one:
// the worst by severity (healthy, unknown, degraded, unhealthy, error), except that a plugin in
// error makes the whole degraded (one failing plugin does not fail the engine). `ErrorBoundary`
// runs a callable, turns an ordinary failure into an empty result, counts failures since the last
// success, keeps the last error and logs a warning on "korvel.plugins.lifecycle"; cancellation
// (not an std::exception) passes through. It never refuses a call.
//
//   korvel::plugins::PluginHealthTracker health;
//   health.set_status("weather_tools", korvel::interfaces::HealthStatus::HEALTHY);
//   health.aggregate();  // HEALTHY
//
//   korvel::plugins::ErrorBoundary boundary("weather_tools");
//   std::optional<int> answer = boundary.call([](int x) { return x * 2; }, 21);  // 42
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvel/host/text_hash.hpp"
#include "korvel/interfaces/health_status.hpp"

namespace korvel::plugins {

class PluginHealthTracker {
 public:
  void set_status(const std::string& plugin_name, interfaces::HealthStatus status);
  // UNKNOWN when none was reported.
  interfaces::HealthStatus get_status(const std::string& plugin_name) const;
  // UNKNOWN when nothing is recorded; never ERROR (a plugin in error gives DEGRADED).
  interfaces::HealthStatus aggregate() const;
  void remove(const std::string& plugin_name);

 private:
  host::TextHashMap<interfaces::HealthStatus> statuses_;
};

class ErrorBoundary {
 public:
  // `failure_threshold` is kept for the caller; the boundary never opens on it.
  explicit ErrorBoundary(std::string plugin_name, int failure_threshold = 5)
      : plugin_name_(std::move(plugin_name)), failure_threshold_(failure_threshold) {}

  int failure_threshold() const noexcept { return failure_threshold_; }

  // Runs `fn(args...)`. Its result (true for a callable returning nothing) after a success,
  // which also resets `failure_count`; after an std::exception, an empty result, with the
  // failure counted, kept in `last_error` and logged. A callable that returns a task counts as a
  // success once the task is made: failures while awaiting it do not pass here.
  template <class F, class... Args>
  auto call(F&& fn, Args&&... args) {
    using R = std::invoke_result_t<F, Args...>;
    using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(fn), std::forward<Args>(args)...);
        failure_count = 0;
        return Result(true);
      } else {
        Result result(std::invoke(std::forward<F>(fn), std::forward<Args>(args)...));
        failure_count = 0;
        return result;
      }
    } catch (const std::exception& error) {
      record_failure(error);
      return Result{};
    }
  }

  int failure_count = 0;            // failures since the last success
  std::exception_ptr last_error{};  // the latest failure caught; a success keeps it

 private:
  void record_failure(const std::exception& error);

  std::string plugin_name_;
  int failure_threshold_;
};

}  // namespace korvel::plugins
