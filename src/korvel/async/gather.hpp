// `gather` and `gather_settled`: run tasks concurrently and collect their results in input order.
//
//   auto [page, user] = co_await korvel::async::gather(fetch_page(), load_user(id));
//   std::vector<int> sizes = co_await korvel::async::gather(std::move(size_tasks));
//
//   auto outcomes = co_await korvel::async::gather_settled(std::move(jobs));
//   for (auto& outcome : outcomes) {
//     if (auto* error = std::get_if<std::exception_ptr>(&outcome)) report(*error);
//   }
//
// Each task runs as a spawned task of its own, starting on the next turn of the loop. A `void` task
// contributes a std::monostate.
#pragma once

#include <exception>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "korvel/async/handle.hpp"
#include "korvel/async/internal/settle.hpp"
#include "korvel/async/task.hpp"

namespace korvel::async {

// What a task contributes to a gather: its value, or std::monostate for a void task.
template <class T>
using ResultOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Every outcome of gather_settled: the value, or the exception (CancelledError for a cancelled
// task).
template <class T>
using Outcome = std::variant<ResultOf<T>, std::exception_ptr>;

namespace internal {

template <class... T>
std::vector<TaskState*> states_of(std::tuple<TaskHandle<T>...>& handles) {
  return std::apply(
      [](auto&... handle) { return std::vector<TaskState*>{&HandleAccess::state(handle)...}; },
      handles);
}

template <class T>
std::vector<TaskState*> states_of(std::vector<TaskHandle<T>>& handles) {
  std::vector<TaskState*> states;
  states.reserve(handles.size());
  for (auto& handle : handles) states.push_back(&HandleAccess::state(handle));
  return states;
}

template <class T>
std::vector<TaskHandle<T>> spawn_all(std::vector<Task<T>>& tasks) {
  std::vector<TaskHandle<T>> handles;
  handles.reserve(tasks.size());
  for (auto& task : tasks) handles.push_back(spawn(std::move(task)));
  return handles;
}

// What gather (kSettled = false) or gather_settled (true) collects from one task.
template <bool kSettled, class T>
using Collected = std::conditional_t<kSettled, Outcome<T>, ResultOf<T>>;

template <bool kSettled, class T>
Collected<kSettled, T> collect(TaskHandle<T>& handle) {
  TaskState& state = HandleAccess::state(handle);
  if constexpr (kSettled) {
    if (state.failed()) return Outcome<T>(std::in_place_index<1>, state.error());
    return Outcome<T>(std::in_place_index<0>, collect<false>(handle));
  } else if constexpr (std::is_void_v<T>) {
    take_outcome<void>(state, true);
    return {};
  } else {
    return take_outcome<T>(state, true);
  }
}

template <bool kSettled, class... T>
Task<std::tuple<Collected<kSettled, T>...>> gather_tuple(Task<T>... tasks) {
  std::tuple<TaskHandle<T>...> handles{spawn(std::move(tasks))...};  // braces: spawned in order
  co_await settle(states_of(handles), !kSettled);
  co_return std::apply(
      [](auto&... handle) {
        return std::tuple<Collected<kSettled, T>...>(collect<kSettled>(handle)...);
      },
      handles);
}

template <bool kSettled, class T>
Task<std::vector<Collected<kSettled, T>>> gather_list(std::vector<Task<T>> tasks) {
  std::vector<TaskHandle<T>> handles = spawn_all(tasks);
  co_await settle(states_of(handles), !kSettled);
  std::vector<Collected<kSettled, T>> results;
  results.reserve(handles.size());
  for (auto& handle : handles) results.push_back(collect<kSettled>(handle));
  co_return results;
}

}  // namespace internal

// Runs every task concurrently and returns their values in argument order. The first task to
// fail (exception or cancellation) makes gather cancel the others, await their end and rethrow
// that failure. Cancelling the caller cancels every task; gather then raises CancelledError once
// they have ended.
template <class... T>
Task<std::tuple<ResultOf<T>...>> gather(Task<T>... tasks) {
  return internal::gather_tuple<false>(std::move(tasks)...);
}

// The same for a list of tasks of one type; results in list order.
template <class T>
Task<std::vector<ResultOf<T>>> gather(std::vector<Task<T>> tasks) {
  return internal::gather_list<false>(std::move(tasks));
}

// Runs every task concurrently to its end and returns each outcome in argument order; a failure
// cancels nothing. Cancelling the caller cancels every task and raises CancelledError once they
// have ended.
template <class... T>
Task<std::tuple<Outcome<T>...>> gather_settled(Task<T>... tasks) {
  return internal::gather_tuple<true>(std::move(tasks)...);
}

// The same for a list of tasks of one type.
template <class T>
Task<std::vector<Outcome<T>>> gather_settled(std::vector<Task<T>> tasks) {
  return internal::gather_list<true>(std::move(tasks));
}

}  // namespace korvel::async
