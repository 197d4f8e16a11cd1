#include "korvel/logging/internal/chain.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "korvel/host/json.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/logging/handlers.hpp"
#include "korvel/logging/internal/stream_lines.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/redaction.hpp"

namespace korvel::logging::internal {

namespace {

// Console layout: the level column fits the longest method name, the event column is padded
// when fields follow it.
constexpr std::size_t kLevelWidth = 9;
constexpr std::size_t kEventWidth = 30;

void add_level(const CallInfo& call, Value& event) { event["level"] = call.method; }

void add_timestamp(const CallInfo&, Value& event) {
  event["timestamp"] = host::now_utc().isoformat();
}

// Writes whole lines to one stream, one writer at a time.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<std::ostream> stream) : lines_(std::move(stream)) {}
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.write(line);
  }

 private:
  StreamLines lines_;
  std::mutex mutex_;
};

// Puts `handler` on the root logger in place of the file handler an earlier configuration put
// there, for the same file or another. A process configured again and again (an engine per
// tenant, each with its own file; a configuration read anew) then writes each record to the
// latest configuration's file alone and holds one file open. Handlers the host added itself stay.
void attach_file_handler(std::shared_ptr<FileHandler> handler) {
  static std::mutex mutex;
  static auto* attached = new std::weak_ptr<FileHandler>;  // never destroyed, as the root logger
  std::lock_guard lock(mutex);
  const std::shared_ptr<FileHandler> replaced = attached->lock();
  *attached = handler;
  // The new one first: a record logged meanwhile is never left without a handler.
  root_logger().add_handler(std::move(handler));
  if (replaced) root_logger().remove_handler(replaced);
}

}  // namespace

void redact_fields(const CallInfo&, Value& event) {
  for (auto& [key, value] : event.get_ref<Value::object_t&>()) {
    if (key == "event" && value.is_string()) {
      value = redact_text(value.get_ref<const std::string&>());
    } else {
      value = redact_field(key, std::move(value));
    }
  }
}

std::vector<Processor> shared_processors() { return {redact_fields, add_level, add_timestamp}; }

std::string render_json(const Value& event) { return host::json_dumps(event); }

std::string render_console(const Value& event) {
  std::string line;
  if (const Value* stamp = host::find_key(event, "timestamp")) line += host::str_form(*stamp) + " ";
  if (const Value* level = host::find_key(event, "level")) {
    line += fmt::format("[{:<{}}] ", host::str_form(*level), kLevelWidth);
  }
  std::vector<std::string> pairs;
  for (const auto& item : event.items()) {
    const std::string& key = item.key();
    if (key == "event" || key == "level" || key == "timestamp") continue;
    pairs.push_back(key + "=" + host::str_form(item.value()));
  }
  std::sort(pairs.begin(), pairs.end());
  const Value* name = host::find_key(event, "event");
  const std::string event_text = name != nullptr ? host::str_form(*name) : std::string();
  if (pairs.empty()) return line + event_text;
  line += fmt::format("{:<{}} ", event_text, kEventWidth);
  for (std::size_t i = 0; i < pairs.size(); ++i) line += (i == 0 ? "" : " ") + pairs[i];
  return line;
}

void apply_config(std::vector<Processor> processors, std::string (*renderer)(const Value&),
                  std::string_view level, const std::optional<std::string>& file_path,
                  std::shared_ptr<std::ostream> stream) {
  const Level threshold = resolve_level(level);
  auto configuration = std::make_shared<Configuration>();
  configuration->threshold = threshold;
  configuration->processors = std::move(processors);
  if (file_path && !file_path->empty()) {
    // The handler comes first: when it cannot be made the previous configuration stays.
    auto handler = create_file_handler(*file_path, level);
    configuration->deliver = [renderer](const CallInfo& call, Value&& event) {
      get_named_logger(call.logger_name)->log(call.level, renderer(event));
    };
    install(std::move(configuration));
    attach_file_handler(std::move(handler));
    root_logger().set_level(threshold);
    return;
  }
  auto writer = std::make_shared<LineWriter>(stream ? std::move(stream) : standard_output());
  configuration->deliver = [renderer, writer](const CallInfo&, Value&& event) {
    writer->write(renderer(event));
  };
  install(std::move(configuration));
}

std::shared_ptr<const Configuration> default_configuration() {
  // Never destroyed, so Loggers stay usable while other statics are torn down.
  static const auto* kDefault = [] {
    auto configuration = std::make_shared<Configuration>();
    configuration->threshold = Level::INFO;
    configuration->processors = shared_processors();
    configuration->cache_on_first_use = false;
    auto writer = std::make_shared<LineWriter>(standard_output());
    configuration->deliver = [writer](const CallInfo&, Value&& event) {
      writer->write(render_console(event));
    };
    return new std::shared_ptr<const Configuration>(std::move(configuration));
  }();
  return *kDefault;
}

}  // namespace korvel::logging::internal
