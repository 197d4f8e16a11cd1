// A host's own MCP transport, for the clients' tests of what a failure after a send does: it hands
// every message to a real transport over the fixture server, but raises `failure` in the send of a
// call of "echo" (before passing it on) or in the receive of that call's answer (after reading it).
// `Interface` is the client's transport interface; `Real` the client's transport over stdio.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include "korvel/async/async.hpp"
#include "korvel/host/value.hpp"

namespace korvel::testing {

template <class Interface, class Real>
class FailingHostTransport : public Interface {
 public:
  FailingHostTransport(std::shared_ptr<Real> real, std::exception_ptr failure, bool in_send)
      : real_(std::move(real)), failure_(std::move(failure)), in_send_(in_send) {}

  async::Task<void> start() override { co_await real_->start(); }
  async::Task<void> send(Value message) override {
    const bool call = message.value("method", "") == "tools/call" &&
                      message.at("params").value("name", "") == "echo";
    if (call) ++call_sends;
    if (call && in_send_) std::rethrow_exception(failure_);
    co_await real_->send(std::move(message));
    answer_fails_ = call;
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
  bool in_send_;
  bool answer_fails_ = false;
};

}  // namespace korvel::testing
