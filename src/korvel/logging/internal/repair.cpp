#include "korvel/logging/internal/repair.hpp"

#include <utility>
#include <vector>

#include "korvel/host/unicode.hpp"

namespace korvel::logging::internal {

namespace {

// A map with a key that is not UTF-8 is rebuilt with repaired keys; two keys that repair alike
// keep the later value in the earlier place, as assignment would.
void repair_keys(Value& map) {
  auto& entries = map.get_ref<Value::object_t&>();
  bool all_valid = true;
  for (const auto& entry : entries) all_valid = all_valid && unicode::is_valid_utf8(entry.first);
  if (all_valid) return;
  Value repaired = Value::object();
  for (auto& [key, item] : entries) repaired[unicode::repair_utf8(key)] = std::move(item);
  map = std::move(repaired);
}

}  // namespace

void repair_text(Value& value) {
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value& current = *pending.back();
    pending.pop_back();
    if (current.is_string()) {
      auto& text = current.get_ref<std::string&>();
      if (!unicode::is_valid_utf8(text)) text = unicode::repair_utf8(text);
    } else if (current.is_binary()) {
      // Bytes have no JSON form: they are written as the text they hold, bad bytes replaced.
      const auto& bytes = current.get_binary();
      current = unicode::repair_utf8(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } else if (current.is_object()) {
      repair_keys(current);
      for (auto& [key, item] : current.get_ref<Value::object_t&>()) pending.push_back(&item);
    } else if (current.is_array()) {
      for (auto& item : current) pending.push_back(&item);
    }
  }
}

}  // namespace korvel::logging::internal
