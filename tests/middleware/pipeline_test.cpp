#include "korvel/middleware/pipeline.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel/async/run.hpp"
#include "korvel/async/sleep.hpp"
#include "korvel/host/errors.hpp"

namespace korvel::middleware {
namespace {

using Marks = std::shared_ptr<std::vector<std::string>>;

// Marks its start and its end around the rest of the chain.
class Marking : public Middleware {
 public:
  Marking(Marks marks, std::string name) : marks_(std::move(marks)), name_(std::move(name)) {}
  async::Task<std::any> process(std::any request, Handler handler) override {
    marks_->push_back(name_ + " start");
    std::any result = co_await handler(std::move(request));
    marks_->push_back(name_ + " end");
    co_return result;
  }

 private:
  Marks marks_;
  std::string name_;
};

// Answers without going on.
class ShortCircuit : public Middleware {
 public:
  async::Task<std::any> process(std::any, Handler) override { co_return std::string("cached"); }
};

// Passes a different request on.
class Rewriting : public Middleware {
 public:
  async::Task<std::any> process(std::any request, Handler handler) override {
    co_return co_await handler(std::any_cast<int>(request) * 10);
  }
};

// Delegates to the interface's own body.
class Delegating : public Middleware {
 public:
  async::Task<std::any> process(std::any request, Handler handler) override {
    return Middleware::process(std::move(request), std::move(handler));
  }
};

async::Task<std::any> echo_later(Marks marks, std::any request) {
  co_await async::yield_now();
  marks->push_back("handler");
  co_return request;
}

Handler echo(Marks marks) {
  return [marks](std::any request) { return echo_later(marks, std::move(request)); };
}

std::any execute(const MiddlewarePipeline& pipeline, std::any request, Handler handler) {
  return async::run(pipeline.execute(std::move(request), std::move(handler)));
}

TEST(MiddlewarePipeline, EmptyPipelineRunsTheHandlerAlone) {
  MiddlewarePipeline pipeline;
  auto marks = std::make_shared<std::vector<std::string>>();
  EXPECT_EQ(std::any_cast<int>(execute(pipeline, 5, echo(marks))), 5);
  EXPECT_EQ(*marks, std::vector<std::string>{"handler"});
}

TEST(MiddlewarePipeline, FirstAddedIsOutermost) {
  MiddlewarePipeline pipeline;
  auto marks = std::make_shared<std::vector<std::string>>();
  auto a = std::make_shared<Marking>(marks, "A");
  pipeline.add(a);
  pipeline.add(std::make_shared<Marking>(marks, "B"));
  pipeline.add(a);
  EXPECT_EQ(std::any_cast<int>(execute(pipeline, 1, echo(marks))), 1);
  EXPECT_EQ(*marks, (std::vector<std::string>{"A start", "B start", "A start", "handler", "A end",
                                              "B end", "A end"}));
  pipeline.remove(a);
  pipeline.remove(std::make_shared<Marking>(marks, "B"));  // equal is not the same object
  ASSERT_EQ(pipeline.middleware().size(), 1u);
  auto copy = pipeline.middleware();
  copy.clear();
  EXPECT_EQ(pipeline.middleware().size(), 1u);
}

TEST(MiddlewarePipeline, RefusesANullMiddleware) {
  MiddlewarePipeline pipeline;
  EXPECT_THROW(pipeline.add(nullptr), TypeError);
  EXPECT_TRUE(pipeline.middleware().empty());
}

TEST(MiddlewarePipeline, LayersMayAnswerRewriteOrDelegateToTheBase) {
  auto marks = std::make_shared<std::vector<std::string>>();
  {
    MiddlewarePipeline pipeline;
    pipeline.add(std::make_shared<ShortCircuit>());
    pipeline.add(std::make_shared<Marking>(marks, "inner"));
    EXPECT_EQ(std::any_cast<std::string>(execute(pipeline, 1, echo(marks))), "cached");
    EXPECT_TRUE(marks->empty());
  }
  {
    MiddlewarePipeline pipeline;
    pipeline.add(std::make_shared<Rewriting>());
    EXPECT_EQ(std::any_cast<int>(execute(pipeline, 4, echo(marks))), 40);
  }
  {
    MiddlewarePipeline pipeline;
    pipeline.add(std::make_shared<Delegating>());
    EXPECT_FALSE(execute(pipeline, 4, echo(marks)).has_value());
  }
}

async::Task<std::any> fail(std::any) {
  throw ValueError("handler failed");
  co_return std::any{};
}

TEST(MiddlewarePipeline, ErrorsPassThroughEveryLayer) {
  MiddlewarePipeline pipeline;
  auto marks = std::make_shared<std::vector<std::string>>();
  pipeline.add(std::make_shared<Marking>(marks, "A"));
  EXPECT_THROW(execute(pipeline, 1, fail), ValueError);
  EXPECT_EQ(*marks, std::vector<std::string>{"A start"});
}

TEST(MiddlewarePipeline, ExecuteKeepsTheHandlerAliveWhileTheTaskRuns) {
  // A coroutine lambda reads its captures from the lambda object, which only `execute` holds.
  const std::string kept(64, 'k');
  for (int layers : {0, 2}) {
    SCOPED_TRACE(layers);
    MiddlewarePipeline pipeline;
    auto marks = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < layers; ++i) pipeline.add(std::make_shared<Marking>(marks, "A"));
    auto task = pipeline.execute(1, [kept](std::any) -> async::Task<std::any> {
      co_await async::yield_now();
      co_return kept;
    });
    EXPECT_EQ(std::any_cast<std::string>(async::run(std::move(task))), kept);
  }
}

async::Task<std::any> add_during_handler(MiddlewarePipeline& pipeline, Marks marks,
                                         std::any request) {
  pipeline.add(std::make_shared<Marking>(marks, "late"));
  co_await async::yield_now();
  co_return request;
}

TEST(MiddlewarePipeline, TheChainIsTakenWhenExecuteIsCalled) {
  MiddlewarePipeline pipeline;
  auto marks = std::make_shared<std::vector<std::string>>();
  auto task = pipeline.execute(1, echo(marks));
  pipeline.add(std::make_shared<Marking>(marks, "after the call"));
  async::run(std::move(task));
  EXPECT_EQ(*marks, std::vector<std::string>{"handler"});

  MiddlewarePipeline growing;
  const Handler handler = [&growing, marks](std::any request) {
    return add_during_handler(growing, marks, std::move(request));
  };
  execute(growing, 1, handler);
  execute(growing, 1, echo(marks));
  EXPECT_EQ(*marks, (std::vector<std::string>{"handler", "late start", "handler", "late end"}));
}

}  // namespace
}  // namespace korvel::middleware
