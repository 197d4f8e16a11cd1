#include "korvel/config/honesty.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "korvel/config/base.hpp"
#include "korvel/config/internal/placeholder_occurrences.hpp"
#include "korvel/config/internal/record_shape.hpp"
#include "korvel/host/close_match.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/host/record.hpp"
#include "korvel/host/text.hpp"
#include "korvel/host/unicode.hpp"
#include "korvel/logging/level.hpp"
#include "korvel/logging/named_logger.hpp"
#include "korvel/logging/redaction.hpp"

namespace korvel::config {

namespace {

using Notes = std::vector<std::string>;
using FieldSet = std::vector<std::string_view>;

constexpr std::string_view kSimulationReason =
    "nothing reads it. Simulation is a separate feature and a scoping decision keeps it out of "
    "this library entirely -- there is no simulation code in this version for the knob to reach";

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUnreadSections = {{
    {"providers",
     "nothing reads it. Selecting a provider today means overriding the DI container in "
     "application code -- register on the engine's service container, or pass `provider=` to "
     "the call"},
    {"agents",
     "nothing reads it, including the defaults it fills in (model, temperature), so an agent's "
     "model is NOT selected here. Build the agent through the agent factory and pass its "
     "provider explicitly"},
    {"tools",
     "nothing reads it: registered tools are always offered and each call runs under the tool "
     "runtime's own time-out, whatever `enabled` and `timeout` say here"},
    {"events",
     "nothing reads it: the engine's event emitter is always the in-process one and always on, "
     "whatever `enabled` and `backend` say here"},
    {"middleware",
     "nothing reads it: the observability middleware is switched by "
     "observability.middleware_enabled, and plugins add middleware of their own"},
    {"vectordb",
     "nothing reads it: the knowledge runtime keeps vectors in a 'VectorStore' service registered "
     "on the engine's container, else in memory"},
    {"graphdb",
     "nothing reads it: the knowledge graph is kept in the SQLite file that "
     "knowledge.options.graph_db_path names, else in memory"},
    {"search",
     "nothing reads it: searches run over the memory and knowledge stores their own sections "
     "configure"},
}};

// Already in ascending order, as the notes list them.
constexpr std::array<std::string_view, 5> kPredictionOptionKeys = {
    "calibration_min_n", "due_default_limit", "lesson_min_support", "store", "store_path"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPredictionUnhonoured = {{
    {"list_default_limit",
     "the runtime deliberately does not honour it. `list()` is the read calibration() and "
     "audit() are computed over, so a default truncation there makes every rate a rate over an "
     "arbitrary slice of the namespace in store order. Use 'due_default_limit', which caps the "
     "WORK QUEUE only, or pass `limit=` per call"},
    {"max_reference_classes",
     "nothing reads it, and no function in this version takes it. `build_calibration` checks "
     "its floor against the INDEPENDENT count it derives itself (`distinct_reference_classes`); "
     "a cap on how many classes may be counted has no consumer to be a cap for"},
    {"simulation_min_runs", kSimulationReason},
    {"calibration_margin", kSimulationReason},
    {"max_population", kSimulationReason},
    {"max_rounds", kSimulationReason},
}};

template <class Table>
std::optional<std::string_view> lookup(const Table& table, std::string_view key) {
  for (const auto& [name, value] : table) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// The recognised `options` keys of a section with a row of its own (only `prediction`).
const std::array<std::string_view, 5>* recognised_option_keys(std::string_view section) {
  return section == "prediction" ? &kPredictionOptionKeys : nullptr;
}

std::optional<std::string_view> unhonoured_reason(std::string_view section, std::string_view key) {
  if (section != "prediction") return std::nullopt;
  return lookup(kPredictionUnhonoured, key);
}

std::string quoted_key(std::string_view key) { return host::repr_string(key); }

// The declared shape of the whole tree, read once from the records' descriptions.
const internal::RecordShape& config_shape() {
  static const internal::RecordShape shape = internal::shape_of<Config>();
  return shape;
}

bool declared(const FieldSet& fields, std::string_view key) {
  return std::find(fields.begin(), fields.end(), key) != fields.end();
}

// The advice closing the note on an undeclared key: the declared key it resembles, if any.
std::string suggestion(std::string_view key, const FieldSet& fields) {
  const auto close = host::closest_name(key, fields);
  return close ? fmt::format(" -- did you mean {}?", quoted_key(*close)) : std::string();
}

// The keys of the map `map`, in ascending code-point order (UTF-8 byte order is the same).
std::vector<std::string> sorted_keys(const Value& map) {
  std::vector<std::string> keys;
  for (const auto& item : map.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

void undeclared_top_level_notes(const Value& raw, Notes& notes) {
  const FieldSet& fields = config_shape().fields;
  for (const std::string& key : sorted_keys(raw)) {
    if (!declared(fields, key)) {
      notes.push_back(fmt::format("config key {} is not part of the schema and was dropped{}",
                                  quoted_key(key), suggestion(key, fields)));
    }
  }
}

void unread_section_notes(const Value& raw, Notes& notes) {
  for (const auto& [section, reason] : kUnreadSections) {
    const Value* value = host::find_key(raw, section);
    if (value != nullptr && host::truthy(*value)) {
      notes.push_back(fmt::format("config section {} parsed but {}", quoted_key(section), reason));
    }
  }
}

// One note per key of `entries` that the record `shape`, sitting at `path`, does not declare.
void undeclared_key_notes(std::string_view path, const internal::RecordShape& shape,
                          const Value& entries, Notes& notes) {
  const auto* recognised = recognised_option_keys(path);
  for (const std::string& key : sorted_keys(entries)) {
    if (declared(shape.fields, key)) continue;
    // Only the key is quoted: the path before it is the library's own names and the user's
    // entry names, as given.
    const std::string dotted = fmt::format("{}.{}", path, quoted_key(key));
    if (recognised != nullptr &&
        std::find(recognised->begin(), recognised->end(), key) != recognised->end()) {
      notes.push_back(fmt::format(
          "config key {} is not a field of {} and was dropped -- this engine takes it under "
          "{}.options: instead, where it IS honoured",
          dotted, shape.type_name, path));
    } else if (const auto reason = unhonoured_reason(path, key)) {
      notes.push_back(fmt::format(
          "config key {} is not a field of {} and was dropped. This engine takes {} knobs under "
          "{}.options:, and even there {}",
          dotted, shape.type_name, path, path, *reason));
    } else {
      notes.push_back(fmt::format("config key {} is not part of {} and was dropped{}", dotted,
                                  shape.type_name, suggestion(key, shape.fields)));
    }
  }
}

void record_notes(const std::string& path, const internal::RecordShape& shape, const Value& entries,
                  Notes& notes);

// The notes on the records held inside `entries`, a map of the record `shape` at `path`: its
// fields holding one record, then its maps of named records, entry by entry in their order. An
// entry that is not a map is passed over.
void nested_notes(const std::string& path, const internal::RecordShape& shape, const Value& entries,
                  Notes& notes) {
  for (const auto& [field, inner] : shape.records) {
    const Value* value = host::find_key(entries, field);
    if (value != nullptr && value->is_object()) {
      record_notes(fmt::format("{}.{}", path, field), inner, *value, notes);
    }
  }
  for (const auto& [field, inner] : shape.entries) {
    const Value* value = host::find_key(entries, field);
    if (value == nullptr || !value->is_object()) continue;
    for (const auto& entry : value->items()) {
      if (!entry.value().is_object()) continue;
      record_notes(fmt::format("{}.{}.{}", path, field, entry.key()), inner, entry.value(), notes);
    }
  }
}

void record_notes(const std::string& path, const internal::RecordShape& shape, const Value& entries,
                  Notes& notes) {
  undeclared_key_notes(path, shape, entries, notes);
  nested_notes(path, shape, entries, notes);
}

void option_notes(std::string_view section, const Value* entries, Notes& notes) {
  const auto* recognised = recognised_option_keys(section);
  if (recognised == nullptr || entries == nullptr || !entries->is_object()) return;
  const Value* options = host::find_key(*entries, "options");
  if (options == nullptr || !options->is_object()) return;
  for (const std::string& key : sorted_keys(*options)) {
    if (std::find(recognised->begin(), recognised->end(), key) != recognised->end()) continue;
    const std::string dotted = fmt::format("{}.options.{}", section, quoted_key(key));
    if (const auto reason = unhonoured_reason(section, key)) {
      notes.push_back(fmt::format("config key {} parsed but {}", dotted, *reason));
    } else {
      notes.push_back(fmt::format(
          "config key {} is not a knob this version recognises and nothing reads it. Honoured "
          "here: {}",
          dotted, host::repr(Value(*recognised))));
    }
  }
}

// The top-level maps of named records (`providers`, `agents`), in the map's own order.
void entry_notes(const Value& raw, Notes& notes) {
  const auto& entries = config_shape().entries;
  for (const auto& item : raw.items()) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& row) { return row.first == item.key(); });
    if (found == entries.end() || !item.value().is_object()) continue;
    for (const auto& entry : item.value().items()) {
      if (!entry.value().is_object()) continue;
      record_notes(fmt::format("{}.{}", item.key(), entry.key()), found->second, entry.value(),
                   notes);
    }
  }
}

// The text under `key` of the map `section`, when it is text.
const std::string* text_at(const Value* section, std::string_view key) {
  if (section == nullptr || !section->is_object()) return nullptr;
  const Value* value = host::find_key(*section, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A value the logging set-up compares exactly and that differs from `meant` only in letter case.
bool case_variant(const std::string& value, std::string_view meant) {
  return value != meant && host::unicode::ascii_lower(value) == meant;
}

// Logging values that select another behaviour than they seem to: the set-up compares `output`
// and `format` exactly, and takes a level name it does not know for INFO.
void logging_notes(const Value& raw, Notes& notes) {
  const Value* section = host::find_key(raw, "logging");
  if (const std::string* level = text_at(section, "level");
      level != nullptr && logging::resolve_level(*level) == logging::Level::INFO &&
      host::unicode::ascii_lower(*level) != "info") {
    notes.push_back(fmt::format(
        "config key logging.level {} is no level name, so the threshold is INFO. Level names, in "
        "any letter case: DEBUG, INFO, WARNING, ERROR, CRITICAL (also WARN, FATAL, NOTSET)",
        host::repr_string(*level)));
  }
  if (const std::string* format = text_at(section, "format");
      format != nullptr && case_variant(*format, "json")) {
    notes.push_back(fmt::format(
        "config key logging.format {} is not 'json' (the value is compared exactly), so log "
        "lines are console text -- write 'json' for JSON lines",
        host::repr_string(*format)));
  }
  const std::string* output = text_at(section, "output");
  if (output != nullptr && case_variant(*output, "file")) {
    notes.push_back(fmt::format(
        "config key logging.output {} is not 'file' (the value is compared exactly), so log "
        "lines go to standard output and logging.file_path is ignored -- write 'file' to log to "
        "the file",
        host::repr_string(*output)));
  } else if (output != nullptr && *output == "file") {
    const std::string* path = text_at(section, "file_path");
    if (path == nullptr || path->empty()) {
      notes.push_back(
          "config key logging.output is 'file' but logging.file_path is not set, so log lines "
          "go to standard output");
    }
  }
}

// Exporter entries no reader looks at: only the entry "otel" configures an exporter.
void exporter_notes(const Value& raw, Notes& notes) {
  const Value* observability = host::find_key(raw, "observability");
  if (observability == nullptr || !observability->is_object()) return;
  const Value* exporters = host::find_key(*observability, "exporters");
  if (exporters == nullptr || !exporters->is_object()) return;
  for (const auto& entry : exporters->items()) {
    if (entry.key() == "otel") continue;
    notes.push_back(fmt::format(
        "config key observability.exporters.{} is read by nothing: only the entry 'otel' "
        "configures the OTLP exporters -- name the entry 'otel'",
        quoted_key(entry.key())));
  }
}

// The placeholder `piece` ("${NAME...}") as its note quotes it. The default of a setting that
// bears a secret is never shown ("${REDIS_PW:-***}"): `secret` says the setting is one, or holds
// the placeholder where a secret goes (a URL's password). Other pieces are quoted as log text is
// redacted.
std::string quoted_placeholder(std::string_view piece, bool secret) {
  std::size_t name_end = 2;
  while (
      name_end < piece.size() &&
      (std::isalnum(static_cast<unsigned char>(piece[name_end])) != 0 || piece[name_end] == '_')) {
    ++name_end;
  }
  const std::string_view name = piece.substr(2, name_end - 2);
  if (name_end + 1 >= piece.size() || !(secret || logging::is_secret_name(name))) {
    return logging::redact_text(piece);
  }
  // The operator of a default (":-", "-", ":=", "=", ":?", "?", ":+", "+") stays readable.
  std::size_t default_start = name_end;
  if (piece[default_start] == ':') ++default_start;
  if (default_start < piece.size() &&
      std::string_view("-=?+").find(piece[default_start]) != std::string_view::npos) {
    ++default_start;
  }
  return fmt::format("{}{}}}", piece.substr(0, default_start), logging::kRedacted);
}

// The notes on the placeholders in `value`, a setting at `path`; `shown` is the same setting as
// the redaction of the configuration export leaves it.
void placeholder_notes(const Value& value, const Value& shown, const std::string& path,
                       Notes& notes) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t start = text.find("${");
    if (start == std::string::npos) return;
    const internal::PlaceholderOccurrences shown_pieces(
        shown.is_string() ? std::string_view(shown.get_ref<const std::string&>()) : "");
    while (start != std::string::npos) {
      const std::size_t close = text.find('}', start + 2);
      if (close == std::string::npos) break;
      if (close == start + 2) {  // "${}" holds nothing, so no placeholder starts here
        start = text.find("${", start + 1);
        continue;
      }
      const std::string_view piece = std::string_view(text).substr(start, close + 1 - start);
      notes.push_back(fmt::format(
          "config {} contains {} \u2014 this loader does not expand placeholders, so the literal "
          "string is used. Read the value in application code, or use an KORVEL_* environment "
          "override for a top-level scalar field",
          path, quoted_placeholder(piece, !shown_pieces.contains(piece))));
      start = text.find("${", close + 1);
    }
  } else if (value.is_object()) {
    for (const auto& item : value.items()) {
      const Value* shown_item = shown.is_object() ? host::find_key(shown, item.key()) : nullptr;
      placeholder_notes(item.value(), shown_item ? *shown_item : Value(logging::kRedacted),
                        path + "." + item.key(), notes);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const bool same_shape = shown.is_array() && shown.size() == value.size();
      placeholder_notes(value[i], same_shape ? shown[i] : Value(logging::kRedacted),
                        fmt::format("{}[{}]", path, i), notes);
    }
  }
}

}  // namespace

std::vector<std::string> unhonoured_notes(const Value& raw) {
  if (!raw.is_object()) {
    throw TypeError(
        fmt::format("the raw configuration must be a map, got {}", host::type_name(raw)));
  }
  Notes notes;
  undeclared_top_level_notes(raw, notes);
  unread_section_notes(raw, notes);
  // Every section with a record of its own, in ascending order of its name.
  auto sections = config_shape().records;
  std::sort(sections.begin(), sections.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [section, shape] : sections) {
    const Value* entries = host::find_key(raw, section);
    if (entries == nullptr || !entries->is_object()) continue;
    undeclared_key_notes(section, shape, *entries, notes);
    option_notes(section, entries, notes);
    nested_notes(std::string(section), shape, *entries, notes);
  }
  logging_notes(raw, notes);
  exporter_notes(raw, notes);
  entry_notes(raw, notes);
  for (const auto& item : raw.items()) {
    placeholder_notes(item.value(), logging::redact_field(item.key(), item.value()), item.key(),
                      notes);
  }
  return notes;
}

void warn_unhonoured(const Value& raw) {
  const auto logger = logging::get_named_logger("korvel.config.honesty");
  for (std::string& note : unhonoured_notes(raw)) logger->warning(std::move(note));
}

}  // namespace korvel::config
