// Small stages, hooks and interceptors that record what the pipeline does with them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/async/sleep.hpp"
#include "korvel/runtime/hooks/base.hpp"
#include "korvel/runtime/interceptors/base.hpp"
#include "korvel/runtime/stages/base.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::testing {

using Journal = std::shared_ptr<std::vector<std::string>>;

// Appends its name to the journal, then answers with `result` (or raises `failure`, or the
// CancelledError of a worker it stopped itself).
class ScriptedStage : public Stage {
 public:
  ScriptedStage(std::string name, Journal journal, StageResult result = {})
      : name_(std::move(name)), journal_(std::move(journal)), result_(std::move(result)) {}

  std::string name() const override { return name_; }
  std::vector<std::string> required_permissions() const override { return permissions; }
  async::Task<StageResult> execute(RuntimeContext& context, NextStage) override {
    journal_->push_back(name_ + "@" + context.request_id);
    if (sleep_ms > 0) co_await async::sleep(sleep_ms);
    if (failure) std::rethrow_exception(failure);
    if (stops_own_worker) co_await test_support::stop_own_worker();
    co_return result_;
  }
  async::Task<std::optional<StageResult>> on_error(RuntimeContext&, std::exception_ptr) override {
    co_return recovery;
  }

  std::vector<std::string> permissions;
  std::exception_ptr failure;
  std::optional<StageResult> recovery;
  double sleep_ms = 0;
  bool stops_own_worker = false;

 private:
  std::string name_;
  Journal journal_;
  StageResult result_;
};

class JournalHook : public PipelineHook {
 public:
  explicit JournalHook(Journal journal) : journal_(std::move(journal)) {}
  async::Task<void> on_pipeline_start(RuntimeContext&) override {
    journal_->push_back("start");
    co_return;
  }
  async::Task<void> on_pipeline_end(RuntimeContext&, const StageResult&) override {
    journal_->push_back("end");
    co_return;
  }
  async::Task<void> on_pipeline_error(RuntimeContext&, std::exception_ptr) override {
    journal_->push_back("error");
    co_return;
  }

 private:
  Journal journal_;
};

// Records its entry, then calls its handler unless it has its own answer.
class NamedInterceptor : public Interceptor {
 public:
  NamedInterceptor(std::string name, std::int64_t priority, Journal journal,
                   std::optional<StageResult> answer = std::nullopt)
      : name_(std::move(name)),
        priority_(priority),
        journal_(std::move(journal)),
        answer_(std::move(answer)) {}
  std::string name() const override { return name_; }
  std::int64_t priority() const override { return priority_; }
  async::Task<std::optional<StageResult>> intercept(RuntimeContext& context,
                                                    Handler handler) override {
    journal_->push_back(name_);
    if (answer_) co_return answer_;
    co_return co_await handler(context);
  }

 private:
  std::string name_;
  std::int64_t priority_;
  Journal journal_;
  std::optional<StageResult> answer_;
};

}  // namespace korvel::runtime::testing
