// A backend class for container tests whose factory takes exactly one option, `path`, and which
// keeps what it was built with: registered as "path_backend" in a container's backend registry.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "korvel/core/container/container.hpp"
#include "korvel/host/errors.hpp"
#include "korvel/memory/backend/factory.hpp"
#include "korvel/memory/backend/in_memory.hpp"
#include "korvel/memory/registry.hpp"

namespace korvel::core::test_support {

class PathBackend : public memory::backend::InMemoryBackend {
 public:
  explicit PathBackend(std::string path = "default.db") : path_(std::move(path)) {}
  std::string_view class_name() const noexcept override { return "PathBackend"; }
  memory::backend::ConstructorProfile constructor_profile() const override {
    return {.accepted = std::vector<std::string>{"path"}};
  }
  std::optional<Value> constructor_option(std::string_view name) const override {
    if (name == "path") return Value(path_);
    return std::nullopt;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline memory::backend::BackendClass path_backend_class() {
  return {.name = "tests.PathBackend",
          .type = host::type_ref<PathBackend>(),
          .factory = [](const Value& options) -> std::shared_ptr<memory::backend::MemoryBackend> {
            memory::backend::check_option_names(options, "PathBackend", {"path"});
            if (options.contains("path")) {
              return std::make_shared<PathBackend>(options["path"].get<std::string>());
            }
            return std::make_shared<PathBackend>();
          },
          .profile = {.accepted = std::vector<std::string>{"path"}}};
}

// Makes "path_backend" a valid `config.memory.backend` of `container`.
inline void register_path_backend(Container& container) {
  container.get<memory::MemoryRegistry>("memory.registry")
      ->register_("path_backend", path_backend_class());
}

}  // namespace korvel::core::test_support
