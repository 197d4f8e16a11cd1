#include "korvel/foundation/model_loading.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_records.hpp"

namespace korvel::foundation {
namespace {

struct Model {
  std::string device;
};

// A builder that answers each call from a script: "ok", "null", "missing" (library not
// installed) or "broken" (any other failure); it notes the device of every call.
struct ScriptedBuilder {
  std::vector<std::string> script;
  std::vector<std::string> devices;

  std::shared_ptr<Model> operator()(const ModelLoadOptions& options) {
    const std::string device = options.device.value_or("default");
    const std::string outcome = script.at(devices.size());
    devices.push_back(device);
    if (outcome == "missing") throw ModelLibraryMissingError("no inference runtime");
    if (outcome == "broken") throw std::runtime_error("out of memory");
    if (outcome == "null") return nullptr;
    return std::make_shared<Model>(Model{device});
  }
};

TEST(LoadOptionalModel, TriesTheDefaultDeviceThenTheCpu) {
  struct Case {
    std::vector<std::string> script;
    std::vector<std::string> devices;
    std::string loaded_on;  // empty: no model
    std::vector<std::string> warnings;
  };
  const std::string retrying =
      "reranker m failed to load on the default device (runtime_error: out of memory); "
      "retrying on CPU";
  const std::vector<Case> cases = {
      {{"ok"}, {"default"}, "default", {}},
      {{"null"}, {"default"}, "", {}},
      {{"missing"}, {"default"}, "", {"reranker m unavailable: no inference runtime"}},
      {{"broken", "ok"}, {"default", "cpu"}, "cpu", {retrying}},
      {{"broken", "broken"},
       {"default", "cpu"},
       "",
       {retrying,
        "reranker m could not be loaded on CPU either (runtime_error: out of memory); "
        "continuing without it"}},
      {{"broken", "missing"},
       {"default", "cpu"},
       "",
       {retrying,
        "reranker m could not be loaded on CPU either (ModelLibraryMissingError: no inference "
        "runtime); continuing without it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front() + (c.script.size() > 1 ? "," + c.script[1] : ""));
    ::korvel::logging::LogCapture log;
    ScriptedBuilder builder{c.script, {}};
    auto model = load_optional_model(builder, "reranker m");
    EXPECT_EQ(builder.devices, c.devices);
    EXPECT_EQ(model ? model->device : "", c.loaded_on);
    EXPECT_EQ(test_support::messages_from(log, "korvel.foundation.model_loading"), c.warnings);
  }
}

}  // namespace
}  // namespace korvel::foundation
