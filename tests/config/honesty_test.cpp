#include "korvel/config/honesty.hpp"

#include <gtest/gtest.h>

#include "korvel/logging/capture.hpp"

namespace korvel::config {
namespace {

std::string placeholder_note(const std::string& path, const std::string& match) {
  return "config " + path + " contains " + match +
         " \u2014 this loader does not expand placeholders, so the literal string is used. Read "
         "the value in application code, or use an KORVEL_* environment override for a "
         "top-level scalar field";
}

const std::string kSimulation =
    "nothing reads it. Simulation is a separate feature and a scoping decision keeps it out of "
    "this library entirely -- there is no simulation code in this version for the knob to reach";

TEST(Honesty, WorkedExampleGivesItsEightNotesInOrder) {
  const Value raw = {
      {"app_name", "demo"},
      {"memory", {{"url", "${MEMORY_URL}"}}},
      {"providers", {{"openai", {{"model", "gpt"}, {"base_url", "${GATEWAY_URL}"}}}}},
      {"prediction",
       {{"store_path", "p.db"},
        {"enabled", true},
        {"options", {{"store", "sqlite"}, {"list_default_limit", 5}, {"depth", 2}}}}},
  };
  const std::vector<std::string> expected = {
      "config section 'providers' parsed but nothing reads it. Selecting a provider today means "
      "overriding the DI container in application code -- register on the engine's service "
      "container, or pass `provider=` to the call",
      "config key prediction.'enabled' is not part of PredictionConfig and was dropped",
      "config key prediction.'store_path' is not a field of PredictionConfig and was dropped -- "
      "this engine takes it under prediction.options: instead, where it IS honoured",
      "config key prediction.options.'depth' is not a knob this version recognises and nothing "
      "reads it. Honoured here: ['calibration_min_n', 'due_default_limit', 'lesson_min_support', "
      "'store', 'store_path']",
      "config key prediction.options.'list_default_limit' parsed but the runtime deliberately "
      "does not honour it. `list()` is the read calibration() and audit() are computed over, so "
      "a default truncation there makes every rate a rate over an arbitrary slice of the "
      "namespace in store order. Use 'due_default_limit', which caps the WORK QUEUE only, or "
      "pass `limit=` per call",
      "config key providers.openai.'base_url' is not part of ProviderConfig and was dropped",
      placeholder_note("memory.url", "${MEMORY_URL}"),
      placeholder_note("providers.openai.base_url", "${GATEWAY_URL}"),
  };
  EXPECT_EQ(unhonoured_notes(raw), expected);
}

TEST(Honesty, SectionsAndEntriesOfEveryShape) {
  struct Case {
    const char* name;
    Value raw;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"empty map", Value::object(), {}},
      {"empty providers", {{"providers", Value::object()}}, {}},
      {"agents as a list",
       {{"agents", {1}}},
       {"config section 'agents' parsed but nothing reads it, including the defaults it fills in "
        "(model, temperature), so an agent's model is NOT selected here. Build the agent through "
        "the agent factory and pass its provider explicitly"}},
      {"entries that are no maps are passed over",
       {{"providers", {{"a", "text"}, {"b", nullptr}, {"c", {{"zz", 1}, {"model", "m"}}}}}},
       {"config section 'providers' parsed but nothing reads it. Selecting a provider today means "
        "overriding the DI container in application code -- register on the engine's service "
        "container, or pass `provider=` to the call",
        "config key providers.c.'zz' is not part of ProviderConfig and was dropped"}},
      {"prediction keys",
       {{"prediction", {{"max_rounds", 1}, {"options", Value::object()}}}},
       {"config key prediction.'max_rounds' is not a field of PredictionConfig and was dropped. "
        "This engine takes prediction knobs under prediction.options:, and even there " +
        kSimulation}},
      {"prediction options",
       {{"prediction", {{"options", {{"store", 1}, {"max_population", 2}}}}}},
       {"config key prediction.options.'max_population' parsed but " + kSimulation}},
      {"prediction as a list or text", {{"prediction", {"store_path"}}}, {}},
      {"undeclared top-level keys, sorted",
       {{"workflow", 1}, {"organization", 2}},
       {"config key 'organization' is not part of the schema and was dropped",
        "config key 'workflow' is not part of the schema and was dropped"}},
      {"quoting of odd keys",
       {{"it's", 1}},
       {"config key \"it's\" is not part of the schema and was dropped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unhonoured_notes(c.raw), c.notes);
  }
}

TEST(Honesty, AMisspeltKeyOfEverySectionIsNamedWithTheKeyItResembles) {
  struct Case {
    Value raw;
    std::string note;
  };
  const auto dropped = [](const std::string& key, const std::string& type,
                          const std::string& meant) {
    return "config key " + key + " is not part of " + type + " and was dropped -- did you mean '" +
           meant + "'?";
  };
  const Case cases[] = {
      {{{"memroy", Value::object()}},
       "config key 'memroy' is not part of the schema and was dropped -- did you mean 'memory'?"},
      {{{"logging", {{"levle", "DEBUG"}}}}, dropped("logging.'levle'", "LoggingConfig", "level")},
      {{{"memory", {{"backnd", "sqlite"}}}}, dropped("memory.'backnd'", "MemoryConfig", "backend")},
      {{{"knowledge", {{"option", Value::object()}}}},
       dropped("knowledge.'option'", "KnowledgeConfig", "options")},
      {{{"prediction", {{"optons", Value::object()}}}},
       dropped("prediction.'optons'", "PredictionConfig", "options")},
      {{{"tools", {{"timout", 5}}}}, dropped("tools.'timout'", "ToolConfig", "timeout")},
      {{{"events", {{"enabeld", false}}}}, dropped("events.'enabeld'", "EventConfig", "enabled")},
      {{{"middleware", {{"enable", false}}}},
       dropped("middleware.'enable'", "MiddlewareConfig", "enabled")},
      {{{"vectordb", {{"colection", "k"}}}},
       dropped("vectordb.'colection'", "VectorDBConfig", "collection")},
      {{{"graphdb", {{"databse", "g"}}}},
       dropped("graphdb.'databse'", "GraphDBConfig", "database")},
      {{{"search", {{"index", "i"}}}},
       "config key search.'index' is not part of SearchConfig and was dropped"},
      {{{"observability", {{"otel_endpiont", "http://h"}}}},
       dropped("observability.'otel_endpiont'", "ObservabilityConfig", "otel_endpoint")},
      {{{"observability", {{"exporters", {{"otel", {{"type", "otlp"}, {"endpont", "h"}}}}}}}},
       dropped("observability.exporters.otel.'endpont'", "ExporterConfig", "endpoint")},
      {{{"providers", {{"openai", {{"modle", "m"}}}}}},
       dropped("providers.openai.'modle'", "ProviderConfig", "model")},
      {{{"agents", {{"a", {{"temprature", 0.1}}}}}},
       dropped("agents.a.'temprature'", "AgentConfig", "temperature")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    std::vector<std::string> notes = unhonoured_notes(c.raw);
    // The sections nothing reads first get the note that says so.
    for (const char* unread : {"providers", "agents", "tools", "events", "middleware", "vectordb",
                               "graphdb", "search"}) {
      if (c.raw.contains(unread)) {
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(
            notes.front().rfind(std::string("config section '") + unread + "' parsed but ", 0), 0u);
        notes.erase(notes.begin());
      }
    }
    EXPECT_EQ(notes, std::vector<std::string>{c.note});
  }
  // Free option maps are their readers' to report.
  EXPECT_EQ(unhonoured_notes({{"memory", {{"options", {{"backnd", 1}}}}},
                              {"knowledge", {{"options", {{"incrementl", true}}}}},
                              {"swarm", {{"max_sesions", 2}}}}),
            std::vector<std::string>{});
}

// A section nothing reads, a value the logging set-up takes for another one, an exporter entry
// no reader looks at: each is named; the values meant and their neighbours are not.
TEST(Honesty, SettingsThatWouldBeIgnoredWithoutAWordAreNamed) {
  struct Case {
    const char* name;
    Value raw;
    const char* note;  // the start of the one note; empty: none
  };
  const Case cases[] = {
      {"tools",
       {{"tools", {{"enabled", false}, {"timeout", 5}}}},
       "config section 'tools' parsed but nothing reads it"},
      {"events",
       {{"events", {{"enabled", false}}}},
       "config section 'events' parsed but nothing reads it"},
      {"middleware",
       {{"middleware", {{"enabled", false}}}},
       "config section 'middleware' parsed but nothing reads it"},
      {"vectordb",
       {{"vectordb", {{"backend", "qdrant"}}}},
       "config section 'vectordb' parsed but nothing reads it"},
      {"graphdb",
       {{"graphdb", {{"url", "bolt://h"}}}},
       "config section 'graphdb' parsed but nothing reads it"},
      {"search",
       {{"search", {{"index_name", "i"}}}},
       "config section 'search' parsed but nothing reads it"},
      {"empty section", {{"tools", Value::object()}}, ""},
      {"level no level name",
       {{"logging", {{"level", "verbose"}}}},
       "config key logging.level 'verbose' is no level name, so the threshold is INFO"},
      {"level in lower case", {{"logging", {{"level", "debug"}}}}, ""},
      {"level WARN", {{"logging", {{"level", "Warn"}}}}, ""},
      {"level info", {{"logging", {{"level", "info"}}}}, ""},
      {"format JSON",
       {{"logging", {{"format", "JSON"}}}},
       "config key logging.format 'JSON' is not 'json'"},
      {"format json", {{"logging", {{"format", "json"}}}}, ""},
      {"format text", {{"logging", {{"format", "text"}}}}, ""},
      {"output File",
       {{"logging", {{"output", "File"}, {"file_path", "/tmp/a.log"}}}},
       "config key logging.output 'File' is not 'file'"},
      {"output file with a path", {{"logging", {{"output", "file"}, {"file_path", "a.log"}}}}, ""},
      {"output file without a path",
       {{"logging", {{"output", "file"}}}},
       "config key logging.output is 'file' but logging.file_path is not set"},
      {"output file with an empty path",
       {{"logging", {{"output", "file"}, {"file_path", ""}}}},
       "config key logging.output is 'file' but logging.file_path is not set"},
      {"output stdout", {{"logging", {{"output", "stdout"}}}}, ""},
      {"exporter otlp",
       {{"observability", {{"exporters", {{"otlp", {{"type", "otlp"}}}}}}}},
       "config key observability.exporters.'otlp' is read by nothing"},
      {"exporter OTel",
       {{"observability", {{"exporters", {{"OTel", {{"type", "otlp"}}}}}}}},
       "config key observability.exporters.'OTel' is read by nothing"},
      {"exporter otel", {{"observability", {{"exporters", {{"otel", {{"type", "otlp"}}}}}}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> notes = unhonoured_notes(c.raw);
    if (std::string(c.note).empty()) {
      EXPECT_EQ(notes, std::vector<std::string>{});
    } else {
      ASSERT_EQ(notes.size(), 1u) << testing::PrintToString(notes);
      EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << notes[0];
    }
  }
}

TEST(Honesty, PlaceholdersAreFoundInEveryTextValue) {
  struct Case {
    Value raw;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {{{"app_name", "${A}${A}"}},
       {placeholder_note("app_name", "${A}"), placeholder_note("app_name", "${A}")}},
      {{{"app_name", "${} and $HOME"}}, {}},
      {{{"app_name", "${a${b}}"}}, {placeholder_note("app_name", "${a${b}")}},
      {{{"app_name", "${LINE\nBREAK}"}}, {placeholder_note("app_name", "${LINE\nBREAK}")}},
      {{{"swarm", {{"x", {1, {"a", "${N}"}}}}}}, {placeholder_note("swarm.x[1][1]", "${N}")}},
      {{{"swarm", {{"${KEY}", "plain"}}}}, {}},
      {{{"app_name", "${OPENAI_KEY:-sk-live-1}/${LEVEL:-INFO}"}},
       {placeholder_note("app_name", "${OPENAI_KEY:-***}"),
        placeholder_note("app_name", "${LEVEL:-INFO}")}},
      {{{"zz_extra", "${P}"}},
       {"config key 'zz_extra' is not part of the schema and was dropped",
        placeholder_note("zz_extra", "${P}")}},
      // The default of a setting that bears a secret is never shown: where a URL's password goes,
      // under a secret's name, or for a variable named as a secret, in every default form.
      {{{"memory", {{"url", "redis://:${REDIS_PW:-devpw123}@cache:6379/${DB:-0}"}}}},
       {placeholder_note("memory.url", "${REDIS_PW:-***}"),
        placeholder_note("memory.url", "${DB:-0}")}},
      {{{"swarm", {{"password", "${PW-dev}"}, {"openai", "${OPENAI_API_KEY-sk-dev}"}}}},
       {placeholder_note("swarm.password", "${PW-***}"),
        placeholder_note("swarm.openai", "${OPENAI_API_KEY-***}")}},
      {{{"swarm", {{"secrets", {"${HOOK:=whsec}", "${HOOK2}"}}, {"host", "${HOST:-db}"}}}},
       {placeholder_note("swarm.secrets[0]", "${HOOK:=***}"),
        placeholder_note("swarm.secrets[1]", "${HOOK2}"),
        placeholder_note("swarm.host", "${HOST:-db}")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    EXPECT_EQ(unhonoured_notes(c.raw), c.notes);
  }
}

TEST(Honesty, WarnsEveryNoteAtEveryCallOnItsNamedLogger) {
  logging::LogCapture capture;
  const Value raw = {{"agents", {{"a", {{"steps", {1, 2, {{"prompt", "${P}"}}}}}}}}};
  warn_unhonoured(raw);
  warn_unhonoured(raw);
  warn_unhonoured(Value::object());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 6u);
  for (const auto& record : records) {
    EXPECT_EQ(record.logger_name, "korvel.config.honesty");
    EXPECT_EQ(record.level, logging::Level::WARNING);
  }
  EXPECT_EQ(records[1].message,
            "config key agents.a.'steps' is not part of AgentConfig and was dropped");
  EXPECT_EQ(records[2].message, placeholder_note("agents.a.steps[2].prompt", "${P}"));
  EXPECT_EQ(records[5].message, records[2].message);
}

}  // namespace
}  // namespace korvel::config
