#include "korvel/tools/builtin/current_time.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/timestamp.hpp"
#include "korvel/tools/builtin/internal/time_zone.hpp"
#include "korvel/tools/internal/caused.hpp"

namespace korvel::tools::builtin {

namespace {

std::string offset_text(std::int32_t offset) {
  const char sign = offset < 0 ? '-' : '+';
  const std::int32_t magnitude = std::abs(offset);
  std::string text = fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) text += fmt::format(":{:02}", magnitude % 60);
  return text;
}

}  // namespace

Value CurrentTimeTool::input_schema() const {
  // Built once: the schema is asked for on every call the tool runtime and the agent loops make.
  static const Value schema{
      {"type", "object"},
      {"properties",
       Value{{"timezone", Value{{"type", "string"},
                                {"description", "IANA timezone name, e.g. 'Asia/Jakarta'"},
                                {"default", "UTC"}}}}}};
  return schema;
}

async::Task<Value> CurrentTimeTool::execute(Value arguments) {
  Value zone_name = "UTC";
  if (arguments.is_object()) {
    if (auto found = arguments.find("timezone"); found != arguments.end()) zone_name = *found;
  }
  if (!zone_name.is_string()) {
    throw TypeError(fmt::format("timezone must be a text, got {}", host::repr(zone_name)));
  }
  const std::string& name = zone_name.get_ref<const std::string&>();
  internal::TimeZone zone = [&] {
    try {
      return internal::TimeZone::load(name);
    } catch (const internal::UnknownTimeZone&) {
      throw tools::internal::Caused<ValueError>("unknown timezone: " + host::repr_string(name));
    }
  }();
  const host::Timestamp now = host::now_utc();
  const std::int64_t micros = now.epoch_us();
  const std::int64_t seconds =
      micros >= 0 ? micros / 1'000'000 : -((-micros + 999'999) / 1'000'000);
  const std::int32_t offset = zone.offset_at(seconds);
  const std::string local = now.plus_ms(offset * 1000.0).as_naive().isoformat();
  co_return Value{
      {"iso", local + offset_text(offset)}, {"timezone", name}, {"unix", now.epoch_seconds()}};
}

}  // namespace korvel::tools::builtin
