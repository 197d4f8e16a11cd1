// `TestContainer`: the service container with per-type overrides, for a host application's own
// tests. An overridden service type is answered by its factory wherever the container is asked
// for it: by type, by the name of a class registered for it, and inside constructor injection.
//
//   korvel::testing::TestContainer container;
//   container.singleton<Database, SqliteDatabase>();
//   container.fake<Database, InMemoryDatabase>();        // a new InMemoryDatabase per resolve
//   container.override<Clock>([clock] { return clock; }); // always that clock
//   auto db = container.resolve<Database>();              // an InMemoryDatabase
//   auto scope = container.create_test_scope();           // "test_request", under "app"
//
// An overridden type is never built, cached or scoped by the container: its factory runs on every
// resolve, whatever the registration's lifetime, and needs no scope. Factory registrations and
// aliases are not consulted for overrides.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "korvel/core/container/container.hpp"
#include "korvel/host/hash_tables.hpp"

namespace korvel::testing {

class TestContainer : public core::Container {
 public:
  TestContainer() = default;

  // Answers `Service` with `factory()` from now on, replacing an earlier override of it.
  template <class Service>
  void override(std::function<std::shared_ptr<Service>()> factory) {
    overrides_.insert_or_assign(host::type_ref<Service>(), [f = std::move(factory)]() -> std::any {
      return std::shared_ptr<Service>(f());
    });
  }
  // Answers `Service` with a new `Fake` (default-constructed) on every resolve.
  template <class Service, class Fake>
  void fake() {
    override<Service>([] { return std::make_shared<Fake>(); });
  }

  // A new scope named `name` under the root scope "app".
  std::shared_ptr<core::Scope> create_test_scope(std::string name = "test_request") {
    return create_scope(std::move(name));
  }

 protected:
  std::any resolve_type(host::TypeRef type, const std::string& key,
                        const std::shared_ptr<core::Scope>& scope,
                        core::ResolutionStack& stack) override;
  std::any resolve_text(const std::string& text, const std::shared_ptr<core::Scope>& scope,
                        core::ResolutionStack& stack) override;

 private:
  host::HashMap<host::TypeRef, std::function<std::any()>, host::TypeRefHash> overrides_;
};

}  // namespace korvel::testing
