// A host's own MCP transport, for the clients' tests of what a failure after a send does: it hands
// every message to a real transport over the fixture server, but raises `failure` in the send of a
// call of "echo" (before passing it on, or after), or in the receive of that call's answer (after
// reading it). `Interface` is the client's transport interface; `Real` the client's transport over
// stdio.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "korvel/async/async.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/value.hpp"

namespace korvel::testing {

// Where the call of "echo" fails; or, for `initialized_notice`, the handshake's send of
// "notifications/initialized", after passing it on.
enum class FailingPart {
  send_before_passing_on,
  send_after_passing_on,
  receive,
  initialized_notice
};

template <class Interface, class Real>
class FailingHostTransport : public Interface {
 public:
  FailingHostTransport(std::shared_ptr<Real> real, std::exception_ptr failure, FailingPart where)
      : real_(std::move(real)), failure_(std::move(failure)), where_(where) {}

  async::Task<void> start() override { co_await real_->start(); }
  async::Task<void> send(Value message) override {
    const bool call = message.value("method", "") == "tools/call" &&
                      message.at("params").value("name", "") == "echo";
    if (call) ++call_sends;
    const bool notice = message.value("method", "") == "notifications/initialized";
    if (call && where_ == FailingPart::send_before_passing_on) std::rethrow_exception(failure_);
    co_await real_->send(std::move(message));
    if (call && where_ == FailingPart::send_after_passing_on) std::rethrow_exception(failure_);
    if (notice && where_ == FailingPart::initialized_notice) std::rethrow_exception(failure_);
    answer_fails_ = call && where_ == FailingPart::receive;
  }
  async::Task<Value> receive() override {
    Value message = co_await real_->receive();
    if (answer_fails_ && message.contains("result")) {
      answer_fails_ = false;
      std::rethrow_exception(failure_);
    }
    co_return message;
  }
  async::Task<void> close() override { co_await real_->close(); }

  // The sends of a call of "echo" the client made.
  int call_sends = 0;

 private:
  std::shared_ptr<Real> real_;
  std::exception_ptr failure_;
  FailingPart where_;
  bool answer_fails_ = false;
};

// A failure of the call of "echo", and what a client makes of it under the tool runtime's default
// retries: the call's sends, the server's runs of it, and the words that reach the caller. Once a
// send returned the call went out: any failure of its answer leaves it run once. A send that raises
// an error may not have sent: tried again. One that ends with a CancelledError of its own (a worker
// it stopped and awaited, nobody having cancelled the call) may have written the call first: run
// at most once, and the caller gets a failed result.
struct HostFailureCase {
  std::exception_ptr failure;
  FailingPart where;
  int sends;
  int server_calls;
  std::string words;
};

inline std::vector<HostFailureCase> host_failure_cases() {
  const auto cancelled = std::make_exception_ptr(async::CancelledError());
  const auto link_lost = std::make_exception_ptr(RuntimeError("link lost"));
  return {
      {link_lost, FailingPart::receive, 1, 1, "link lost"},
      {std::make_exception_ptr(OSError("Connection reset")), FailingPart::receive, 1, 1,
       "Connection reset"},
      {std::make_exception_ptr(std::runtime_error("odd")), FailingPart::receive, 1, 1, "odd"},
      {cancelled, FailingPart::receive, 1, 1, "CancelledError"},
      {link_lost, FailingPart::send_before_passing_on, 4, 0, "link lost"},
      {cancelled, FailingPart::send_before_passing_on, 1, 0, "CancelledError"},
      {cancelled, FailingPart::send_after_passing_on, 1, 1, "CancelledError"},
  };
}

}  // namespace korvel::testing
