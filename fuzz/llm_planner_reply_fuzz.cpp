// Model replies from outside: the planner either builds a plan from the reply or falls back to
// the rule planner; it never raises for any reply text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "fuzz_input.hpp"
#include "korvel/async/run.hpp"
#include "korvel/logging/handlers.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/planner.hpp"
#include "korvel/providers/base.hpp"

namespace {

class ReplyProvider : public korvel::providers::LLMProvider {
 public:
  std::string reply;

 protected:
  korvel::async::Task<std::string> do_complete(std::string,
                                               korvel::providers::CompleteOptions) override {
    co_return reply;
  }
  korvel::async::Generator<std::string> do_stream(std::string,
                                                  korvel::providers::StreamOptions) override {
    co_return;
  }
  korvel::async::Task<korvel::providers::Embedding> do_embed(std::string) override { co_return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    korvel::logging::root_logger().add_handler(
        korvel::logging::create_stream_handler("DEBUG", std::make_shared<std::ostream>(nullptr)));
    return true;
  }();
  (void)quiet;
  auto provider = std::make_shared<ReplyProvider>();
  provider->reply = std::string(korvel::fuzz::as_text(data, size));
  korvel::memory::LLMPlanner planner(provider);
  const korvel::memory::MemoryPlan plan =
      korvel::async::run(planner.plan("question", korvel::Value{{"tenant", "t1"}, {"top_k", 5}}));
  // The caller's scope always survives the reply.
  if (plan.filters.value("tenant", "") != "t1") std::abort();
  if (plan.top_k && *plan.top_k > 5) std::abort();
  return 0;
}
