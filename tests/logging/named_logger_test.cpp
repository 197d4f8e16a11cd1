#include "korvel/logging/named_logger.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "korvel/logging/capture.hpp"
#include "korvel/logging/handlers.hpp"
#include "logging/logging_support.hpp"

namespace korvel::logging {
namespace {

using testing::read_lines;
using testing::RootLoggerGuard;
using testing::ScratchFolder;

TEST(NamedLogger, OneLoggerPerNameAndTheRootForTheEmptyName) {
  EXPECT_EQ(get_named_logger("korvel.a"), get_named_logger("korvel.a"));
  EXPECT_EQ(get_named_logger("").get(), &root_logger());
  EXPECT_EQ(root_logger().name(), "root");
}

TEST(NamedLogger, RecordsClimbTheDottedHierarchyPastLevelsAndHandlers) {
  RootLoggerGuard root_guard;
  auto parent = get_named_logger("hier.parent");
  auto child = get_named_logger("hier.parent.kid");
  auto at_parent = std::make_shared<RecordCollector>();
  auto at_root = std::make_shared<RecordCollector>(Level::ERROR);
  parent->add_handler(at_parent);
  root_logger().add_handler(at_root);
  parent->set_level(Level::INFO);

  EXPECT_EQ(child->effective_level(), Level::INFO);
  child->debug("below the parent's level");
  child->info("info");
  child->error("error", Value{{"trace_id", "t1"}});
  parent->set_propagate(false);
  child->error("stops at the parent");

  std::vector<std::string> parent_messages;
  for (const auto& record : at_parent->records()) parent_messages.push_back(record.message);
  EXPECT_EQ(parent_messages, (std::vector<std::string>{"info", "error", "stops at the parent"}));
  ASSERT_EQ(at_root->records().size(), 1u);
  EXPECT_EQ(at_root->records()[0], (LogRecord{.logger_name = "hier.parent.kid",
                                              .level = Level::ERROR,
                                              .message = "error",
                                              .extra = {{"trace_id", "t1"}}}));
  parent->remove_handler(at_parent);
  parent->set_propagate(true);
  parent->set_level(Level::NOTSET);
}

TEST(NamedLogger, WarningsWithNoHandlerAnywhereGoToStandardError) {
  RootLoggerGuard root_guard;
  for (const auto& handler : root_logger().handlers()) root_logger().remove_handler(handler);
  ::testing::internal::CaptureStderr();
  get_named_logger("lonely")->warning("nobody listens");
  get_named_logger("lonely")->set_level(Level::DEBUG);
  get_named_logger("lonely")->info("not worth a last resort");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nobody listens\n");
}

// A specialisation that stamps its records, as correlation-aware loggers do.
class StampingLogger : public NamedLogger {
 public:
  using NamedLogger::NamedLogger;

 protected:
  void log_record(Level level, std::string message, Value extra) override {
    if (!extra.contains("trace_id")) extra["trace_id"] = "from-context";
    NamedLogger::log_record(level, std::move(message), std::move(extra));
  }
};

TEST(NamedLogger, SpecialisationsAddFieldsBeforeTheRecordIsBuilt) {
  LogCapture capture;
  StampingLogger stamping("stamping");
  stamping.warning("first");
  stamping.error("second", Value{{"trace_id", "caller's"}});
  stamping.debug("dropped by the root's WARNING level");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].extra, (Value{{"trace_id", "from-context"}}));
  EXPECT_EQ(records[1].extra, (Value{{"trace_id", "caller's"}}));
}

TEST(NamedLogger, RecordsCarryNoSecretInTheirMessageOrExtraFields) {
  LogCapture capture;
  get_named_logger("secrets")->warning("connect host=db password=hunter2",
                                       Value{{"token", "t1"}, {"dsn", "app:pw@db"}});
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "connect host=db password=***");
  EXPECT_EQ(records[0].extra, (Value{{"token", "***"}, {"dsn", "app:***@db"}}));
}

TEST(Handlers, FileHandlerCreatesItsFolderAndAppends) {
  ScratchFolder scratch;
  const auto path = scratch.path / "a" / "b" / "out.log";
  create_file_handler(path.string())->handle({.message = "one"});
  auto handler = create_file_handler(path.string(), "not-a-level");
  EXPECT_EQ(handler->level(), Level::INFO);
  handler->handle({.level = Level::DEBUG, .message = "below"});
  handler->handle({.level = Level::ERROR, .message = "two"});
  EXPECT_EQ(read_lines(path), (std::vector<std::string>{"one", "two"}));
}

TEST(Handlers, StreamHandlerDefaultsToStandardOutputAtInfo) {
  auto handler = create_stream_handler();
  EXPECT_EQ(handler->level(), Level::INFO);
  EXPECT_EQ(handler->stream(), standard_output());
  auto out = std::make_shared<std::ostringstream>();
  create_stream_handler("warning", out)->handle({.level = Level::WARNING, .message = "w"});
  EXPECT_EQ(out->str(), "w\n");
}

}  // namespace
}  // namespace korvel::logging
