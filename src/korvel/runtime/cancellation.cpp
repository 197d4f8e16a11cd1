#include "korvel/runtime/cancellation.hpp"

#include <exception>

#include "korvel/async/handle.hpp"

namespace korvel::runtime {

void CancellationToken::run(const Entry& entry) {
  if (const auto* plain = std::get_if<Callback>(&entry)) {
    (*plain)();
  } else {
    async::spawn(std::get<AsyncCallback>(entry)());
  }
}

void CancellationToken::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  std::exception_ptr first_failure;
  // By index: a callback registering another one runs it at once (the token is cancelled), so
  // the list does not change during the walk.
  for (std::size_t i = 0; i < callbacks_.size(); ++i) {
    try {
      run(callbacks_[i]);
    } catch (const std::exception&) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

void CancellationToken::add(Entry entry) {
  if (cancelled_) {
    run(entry);
    return;
  }
  callbacks_.push_back(std::move(entry));
}

void CancellationToken::register_callback(Callback callback) { add(std::move(callback)); }

void CancellationToken::register_async_callback(AsyncCallback callback) {
  add(std::move(callback));
}

}  // namespace korvel::runtime
