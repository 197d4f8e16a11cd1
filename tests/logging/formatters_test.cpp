#include "korvel/logging/formatters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "korvel/host/errors.hpp"
#include "korvel/host/json.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/base.hpp"
#include "korvel/logging/handlers.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/setup.hpp"
#include "logging/logging_support.hpp"

namespace korvel::logging {
namespace {

using testing::read_lines;
using testing::RootLoggerGuard;
using testing::ScratchFolder;

std::vector<std::string> lines_of(const std::ostringstream& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logs one call per level through a fresh Logger and returns what reached `out`.
std::vector<std::string> log_each_level(const std::shared_ptr<std::ostringstream>& out) {
  const Logger log("tour");
  log.debug("d_event");
  log.info("i_event", {{"n", 1}});
  log.warning("w_event");
  log.error("e_event", ValueError("boom"));
  return lines_of(*out);
}

TEST(LoggingSetup, DefaultsGiveJsonLinesFromInfoUp) {
  auto out = std::make_shared<std::ostringstream>();
  setup_logging(LoggingConfig{}, {.stream = out});
  const auto lines = log_each_level(out);
  ASSERT_EQ(lines.size(), 3u);
  const Value info = host::json_loads(lines[0]);
  EXPECT_EQ(info["event"], "i_event");
  EXPECT_EQ(info["n"], 1);
  EXPECT_EQ(info["level"], "info");
  EXPECT_TRUE(Timestamp::fromisoformat(info["timestamp"].get<std::string>()).is_aware());
  const Value error = host::json_loads(lines[2]);
  EXPECT_EQ(error["level"], "error");
  EXPECT_EQ(error["error"], "boom");
  EXPECT_EQ(error["error_type"], "ValueError");
}

TEST(LoggingSetup, FormatOtherThanExactlyJsonGivesConsoleLines) {
  for (const char* format : {"text", "JSON"}) {
    SCOPED_TRACE(format);
    auto out = std::make_shared<std::ostringstream>();
    setup_logging(LoggingConfig{.format = format}, {.stream = out});
    const auto lines = log_each_level(out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[info     ] i_event"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" n=1")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("[warning  ] w_event")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("error=boom error_type=ValueError")) << lines[2];
  }
}

TEST(LoggingSetup, LevelNamesAreResolvedCaseInsensitivelyWithInfoForUnknownNames) {
  struct Case {
    const char* level;
    std::size_t lines;
  };
  for (const Case c : {Case{"debug", 4}, Case{"Debug", 4}, Case{"verbose", 3}, Case{"WARN", 2},
                       Case{"error", 1}, Case{"notset", 4}}) {
    SCOPED_TRACE(c.level);
    auto out = std::make_shared<std::ostringstream>();
    configure_json_logging(c.level, std::nullopt, {.stream = out});
    EXPECT_EQ(log_each_level(out).size(), c.lines);
  }
}

TEST(LoggingSetup, FileOutputAppendsToTheFileInACreatedFolder) {
  RootLoggerGuard root_guard;
  ScratchFolder scratch;
  const auto path = scratch.path / "logs" / "deep" / "korvel.log";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "kept line\n";
  auto out = std::make_shared<std::ostringstream>();
  setup_logging(LoggingConfig{.level = "warning", .output = "file", .file_path = path.string()},
                {.stream = out});

  log_each_level(out);
  get_named_logger("korvel.memory.store")->warning("plain record");
  get_named_logger("korvel.memory.store")->info("plain info dropped");

  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "kept line");
  EXPECT_EQ(host::json_loads(lines[1])["event"], "w_event");
  EXPECT_EQ(host::json_loads(lines[2])["event"], "e_event");
  EXPECT_EQ(lines[3], "plain record");
  EXPECT_TRUE(out->str().empty());
  EXPECT_EQ(root_logger().level(), Level::WARNING);
}

TEST(LoggingSetup, FileIsUsedOnlyWithOutputFileAndAPath) {
  RootLoggerGuard root_guard;
  ScratchFolder scratch;
  const auto path = scratch.path / "never" / "korvel.log";
  const LoggingConfig cases[] = {
      {.output = "stdout", .file_path = path.string()},
      {.output = "file"},
      {.output = "file", .file_path = ""},
      {.output = "File", .file_path = path.string()},
  };
  for (const auto& config : cases) {
    SCOPED_TRACE(config.output);
    auto out = std::make_shared<std::ostringstream>();
    setup_logging(config, {.stream = out});
    EXPECT_EQ(log_each_level(out).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(scratch.path));
  }
}

// How many descriptors of this process are open on `path`.
int descriptors_on(const std::filesystem::path& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// A process configured again and again for one file (an engine per tenant, a configuration read
// anew), also under another spelling of its path, writes each record there once and holds the
// file open once; the latest configuration's level holds. Another file takes the place of the
// first one.
TEST(LoggingSetup, AFileConfiguredAgainKeepsOneHandlerForIt) {
  RootLoggerGuard root_guard;
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path / "sub");
  const auto path = scratch.path / "again.log";
  const auto other = scratch.path / "other.log";
  std::filesystem::create_symlink(path, scratch.path / "link.log");
  const std::size_t handlers_before = root_logger().handlers().size();
  configure_text_logging("INFO", path.string());
  configure_json_logging("INFO", path.string());
  configure_text_logging("INFO", (scratch.path / "sub" / ".." / "again.log").string());
  configure_text_logging("WARNING", (scratch.path / "link.log").string());
  Logger("again").warning("written_once");
  Logger("again").info("below_the_level");
  EXPECT_EQ(read_lines(path).size(), 1u);
  EXPECT_EQ(descriptors_on(path), 1);
  EXPECT_EQ(root_logger().handlers().size(), handlers_before + 1);

  configure_text_logging("WARNING", other.string());
  Logger("again").warning("to_the_other_alone");
  EXPECT_EQ(read_lines(path).size(), 1u);
  EXPECT_EQ(read_lines(other).size(), 1u);
  EXPECT_EQ(descriptors_on(path), 0);
  EXPECT_EQ(root_logger().handlers().size(), handlers_before + 1);
}

// One configuration after another, each with a file of its own (an engine per tenant): a record
// reaches the latest configuration's file alone and one descriptor stays open, while a handler the
// host put on the root logger in between keeps its place and its records. A configuration without
// a file leaves the library's file handler where it is.
TEST(LoggingSetup, EachFileConfigurationTakesTheEarlierOnesPlace) {
  RootLoggerGuard root_guard;
  ScratchFolder scratch;
  const int tenants = 12;
  const auto tenant_log = [&](int i) {
    return scratch.path / ("tenant" + std::to_string(i) + ".log");
  };
  const auto host_log = scratch.path / "host" / "host.log";
  for (int i = 0; i < tenants; ++i) {
    configure_json_logging("INFO", tenant_log(i).string());
    if (i == 3) root_logger().add_handler(create_file_handler(host_log.string(), "INFO"));
    get_named_logger("host.app")->warning("while_tenant_" + std::to_string(i));
  }
  configure_json_logging("INFO", std::nullopt, {.stream = std::make_shared<std::ostringstream>()});
  get_named_logger("host.app")->warning("after_the_last");
  for (int i = 0; i < tenants; ++i) {
    SCOPED_TRACE(i);
    const auto lines = read_lines(tenant_log(i));
    ASSERT_EQ(lines.size(), i == tenants - 1 ? 2u : 1u);
    EXPECT_EQ(lines[0], "while_tenant_" + std::to_string(i));
    EXPECT_EQ(descriptors_on(tenant_log(i)), i == tenants - 1 ? 1 : 0);
  }
  EXPECT_EQ(read_lines(host_log).size(), static_cast<std::size_t>(tenants - 3 + 1));
  EXPECT_EQ(descriptors_on(host_log), 1);
}

TEST(LoggingSetup, ALoggerKeepsTheConfigurationOfItsFirstCall) {
  auto json_out = std::make_shared<std::ostringstream>();
  configure_json_logging("INFO", std::nullopt, {.stream = json_out});
  const Logger early("early");
  early.info("first");
  auto text_out = std::make_shared<std::ostringstream>();
  configure_text_logging("INFO", std::nullopt, {.stream = text_out});
  early.info("second");
  Logger("late").info("third");

  const auto json_lines = lines_of(*json_out);
  ASSERT_EQ(json_lines.size(), 2u);
  EXPECT_EQ(host::json_loads(json_lines[1])["event"], "second");
  const auto text_lines = lines_of(*text_out);
  ASSERT_EQ(text_lines.size(), 1u);
  EXPECT_TRUE(text_lines[0].ends_with("[info     ] third")) << text_lines[0];
}

TEST(LoggingSetup, JsonLinesAreWrittenWhateverTheBytesOfTheCall) {
  auto out = std::make_shared<std::ostringstream>();
  configure_json_logging("INFO", std::nullopt, {.stream = out});
  EXPECT_NO_THROW(Logger("bytes").info("ev\xff", {{"body", "caf\xe9"}}));
  EXPECT_NO_THROW(Logger("bytes").info("raw", {{"body", Value::binary({0xff, 'x'})}}));
  // Text that redaction rewrites, at the top and nested, and a key.
  EXPECT_NO_THROW(
      Logger("bytes").info("evt", Fields(Value{{"dsn", "h://u:pw@h\xff"},
                                               {"db", {{"url", Value::array({"h://u:pw@h\xff"})}}},
                                               {"k\xff", 1}})));
  const auto lines = lines_of(*out);
  ASSERT_EQ(lines.size(), 3u);
  Value redacted = host::json_loads(lines[2]);
  redacted.erase("level");
  redacted.erase("timestamp");
  EXPECT_EQ(redacted, (Value{{"event", "evt"},
                             {"dsn", "h://u:***@h\ufffd"},
                             {"db", {{"url", Value::array({"h://u:***@h\ufffd"})}}},
                             {"k\ufffd", 1}}));
  const Value line = host::json_loads(lines[0]);
  EXPECT_EQ(line["event"], "ev\ufffd");
  EXPECT_EQ(line["body"], "caf\ufffd");
  EXPECT_EQ(host::json_loads(lines[1])["body"], "\ufffdx");
}

TEST(LoggingSetup, AReplacedConfigurationIsReleasedWithItsLastLogger) {
  auto first = std::make_shared<std::ostringstream>();
  const std::weak_ptr<std::ostringstream> watch = first;
  configure_json_logging("INFO", std::nullopt, {.stream = std::move(first)});
  auto bound = std::make_unique<Logger>("bound");
  bound->info("binds");
  configure_json_logging("INFO", std::nullopt, {.stream = std::make_shared<std::ostringstream>()});
  EXPECT_FALSE(watch.expired());  // the bound Logger still writes there
  bound.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(LoggingSetup, AFolderThatCannotBeMadeLeavesThePreviousConfiguration) {
  RootLoggerGuard root_guard;
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path);
  std::ofstream(scratch.path / "a-file") << "x";
  auto out = std::make_shared<std::ostringstream>();
  configure_json_logging("INFO", std::nullopt, {.stream = out});
  EXPECT_THROW(configure_json_logging("INFO", (scratch.path / "a-file" / "x.log").string()),
               OSError);
  Logger("after_failure").info("still_here");
  EXPECT_EQ(lines_of(*out).size(), 1u);
}

}  // namespace
}  // namespace korvel::logging
