#include "korvel/core/container/memory_options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "korvel/errors/memory.hpp"
#include "korvel/host/close_match.hpp"
#include "korvel/host/enum.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/text_hash.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/memory/trust.hpp"

namespace korvel::core {

const std::array<std::string_view, 20> MEMORY_PIPELINE_OPTIONS = {"contradiction_detection",
                                                                  "cross_encoder_model",
                                                                  "embedder",
                                                                  "embedding_api_key",
                                                                  "embedding_model",
                                                                  "extra_promotable_types",
                                                                  "pii",
                                                                  "planner",
                                                                  "planner_provider",
                                                                  "promote_aging_after_seconds",
                                                                  "promote_sessionless",
                                                                  "promotion_min_confidence",
                                                                  "promotion_scope",
                                                                  "quota_max_records",
                                                                  "reranker",
                                                                  "reranker_provider",
                                                                  "selection_model",
                                                                  "strategy",
                                                                  "summarizer",
                                                                  "trust_thresholds"};

const std::array<std::string_view, 5> CONSOLIDATION_OPTION_KEYS = {
    "promotion_min_confidence", "promotion_scope", "promote_sessionless",
    "promote_aging_after_seconds", "extra_promotable_types"};

namespace {

// Keys as a list literal: ['a', 'b'] ([] when empty).
template <class Keys>
std::string key_list(const Keys& keys) {
  std::vector<std::string> quoted;
  for (const auto& key : keys) quoted.push_back(host::repr_string(key));
  return "[" + fmt::format("{}", fmt::join(quoted, ", ")) + "]";
}

std::vector<std::string> sorted_accepted(const memory::backend::ConstructorProfile& profile) {
  std::vector<std::string> keys = profile.accepted.value_or(std::vector<std::string>{});
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool names(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The keys already reported, for the life of the process.
struct ReportedKeys {
  std::mutex mutex;
  host::TextHashSet keys;

  // True when `key` was not reported before; it is then recorded.
  bool first_time(const std::string& key) {
    std::lock_guard lock(mutex);
    return keys.insert(key).second;
  }
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex);
    return keys.contains(key);
  }
};

ReportedKeys& reported_keys() {
  static ReportedKeys* reported = new ReportedKeys();  // outlives every container
  return *reported;
}

// Warns about each key of the trust gate's threshold map that the gate does not read: a slip
// ("quarantin") would otherwise leave the gate unarmed without a word.
void report_unread_thresholds(const Value& thresholds, logging::NamedLogger& log) {
  if (!thresholds.is_object()) return;
  const std::vector<std::string_view> known(memory::TRUST_THRESHOLD_KEYS.begin(),
                                            memory::TRUST_THRESHOLD_KEYS.end());
  for (const auto& item : thresholds.items()) {
    const std::string& key = item.key();
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    const std::string where = "['trust_thresholds'][" + host::repr_string(key) + "]";
    if (!reported_keys().first_time(where)) continue;
    const auto close = host::closest_name(key, known);
    log.warning(fmt::format(
        "config.memory.options{} is read by NOTHING \u2014 the trust gate reads {}{} The key "
        "was ignored, not honoured. Reported once per process.",
        where, key_list(known),
        close ? fmt::format(" \u2014 did you mean {}?", host::repr_string(*close)) : "."));
  }
}

}  // namespace

bool is_memory_pipeline_option(std::string_view key) {
  return std::binary_search(MEMORY_PIPELINE_OPTIONS.begin(), MEMORY_PIPELINE_OPTIONS.end(), key);
}

std::optional<memory::backend::BackendClass> try_resolve_backend_class(
    std::string_view spec, const memory::MemoryRegistry* registry) {
  try {
    return memory::backend::resolve_backend_class(spec, registry);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Value backend_options(const Value& options,
                      const std::optional<memory::backend::BackendClass>& cls) {
  if (!options.is_object() || options.empty()) return nullptr;
  const memory::backend::ConstructorProfile profile =
      cls ? cls->profile : memory::backend::ConstructorProfile{};
  const std::vector<std::string> accepted = profile.accepted.value_or(std::vector<std::string>{});
  Value wanted = Value::object();
  std::vector<std::string> unclaimed;
  for (const auto& [key, value] : options.items()) {
    if (names(accepted, key)) {
      wanted[key] = value;
    } else if (is_memory_pipeline_option(key)) {
      continue;
    } else if (profile.takes_any || accepted.empty()) {
      wanted[key] = value;
    } else {
      unclaimed.push_back(key);
    }
  }
  if (!unclaimed.empty()) {
    std::sort(unclaimed.begin(), unclaimed.end());
    throw errors::MemoryOperationError(
        fmt::format("config.memory.options has {} key(s) nothing reads: {}. The memory pipeline "
                    "owns {}; this backend's constructor takes {}. Check for a typo \u2014 an "
                    "unread option would otherwise look like it took effect.",
                    unclaimed.size(), key_list(unclaimed), key_list(MEMORY_PIPELINE_OPTIONS),
                    key_list(sorted_accepted(profile))),
        "MEMORY_BACKEND_INVALID_OPTIONS");
  }
  if (wanted.empty()) return nullptr;
  return wanted;
}

void report_unread_options(const Value& options, const memory::backend::MemoryBackend& backend) {
  if (!options.is_object() || options.empty()) return;
  const std::vector<std::string> accepted = sorted_accepted(backend.constructor_profile());
  auto& reported = reported_keys();
  const auto log = logging::get_named_logger("korvel.core.container");
  if (const Value* thresholds = host::find_key(options, "trust_thresholds")) {
    report_unread_thresholds(*thresholds, *log);
  }
  for (const auto& [key, value] : options.items()) {
    if (is_memory_pipeline_option(key) || reported.contains(key)) continue;
    if (names(accepted, key)) {
      const std::optional<Value> live = backend.constructor_option(key);
      if (!live || host::value_equal(*live, value)) continue;
      if (!reported.first_time(key)) continue;
      // Neither value is shown: either may be a password, a DSN or an API key.
      log->warning(fmt::format(
          "config.memory.options[{0}] cannot apply: the memory backend was passed in as an "
          "ALREADY-CONSTRUCTED instance (its live value differs). Construct the backend with it "
          "\u2014 e.g. {1}({2}=...) \u2014 or name the backend in config so the engine "
          "constructs it. Reported once per process.",
          host::repr_string(key), backend.class_name(), key));
      continue;
    }
    if (!reported.first_time(key)) continue;
    log->warning(fmt::format(
        "config.memory.options[{}] is read by NOTHING \u2014 the memory pipeline knows {} and "
        "this backend's constructor takes {}. Check for a typo; the key was ignored, not "
        "honoured. Reported once per process.",
        host::repr_string(key), key_list(MEMORY_PIPELINE_OPTIONS), key_list(accepted)));
  }
}

void report_replaced_url(std::string_view spec, const std::optional<std::string>& url,
                         const Value& backend_options) {
  const auto option = memory::backend::url_option(spec);
  if (!url || !option || !backend_options.is_object()) return;
  const Value* given = host::find_key(backend_options, *option);
  if (!given || (given->is_string() && given->get_ref<const std::string&>() == *url)) return;
  if (!reported_keys().first_time("url replaced by options[" + std::string(*option) + "]")) return;
  // Neither value is shown: either may hold a password.
  logging::get_named_logger("korvel.core.container")
      ->warning(fmt::format(
          "config.memory.options[{0}] and config.memory.url both give the {1} backend its {2}, "
          "and they differ: options[{0}] is used and config.memory.url is ignored. Give it once. "
          "Reported once per process.",
          host::repr_string(*option), host::repr_string(spec), *option));
}

void report_promotion_scope(const std::string& scope) {
  if (scope == "session" || scope == "category") return;
  if (!reported_keys().first_time("promotion_scope=" + scope)) return;
  logging::get_named_logger("korvel.core.container")
      ->warning(fmt::format(
          "config.memory.options['promotion_scope'] is {}: only 'session' (compared exactly) "
          "groups records by session, every other value groups them by category. Write "
          "'session' or 'category'. Reported once per process.",
          host::repr_string(scope)));
}

std::set<memory::MemoryType> parse_promotable_types(const Value& raw) {
  if (!raw.is_array()) {
    throw host::TypeError(fmt::format(
        "config.memory.options['extra_promotable_types'] must be a list of memory type names, "
        "got {}",
        host::type_name(raw)));
  }
  std::set<memory::MemoryType> parsed;
  for (const auto& element : raw) {
    std::optional<memory::MemoryType> type;
    if (element.is_string()) {
      type = host::try_parse<memory::MemoryType>(element.get_ref<const std::string&>());
    }
    if (!type) {
      std::vector<std::string> values;
      for (auto member : host::members<memory::MemoryType>()) {
        values.push_back(host::to_string(member));
      }
      std::sort(values.begin(), values.end());
      throw host::ValueError(
          fmt::format("Unknown memory type {} in config.memory.options['extra_promotable_types'] "
                      "\u2014 valid options: {}.",
                      host::repr(element), fmt::join(values, ", ")));
    }
    parsed.insert(*type);
  }
  return parsed;
}

}  // namespace korvel::core
