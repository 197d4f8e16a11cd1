#include "korvel/core/container/service_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::core {
namespace {

struct Clock {
  virtual ~Clock() = default;
};
struct SystemClock : Clock {};

struct Session {
  int id = next_id++;
  static inline int next_id = 0;
};

struct Greeter {
  explicit Greeter(Resolver& r)
      : clock(r.try_resolve<Clock>()), session(r.try_resolve<Session>()) {}
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Session> session;
};

// Needs a Session it cannot do without.
struct Report {
  explicit Report(Resolver& r) : session(r.resolve<Session>()) {}
  std::shared_ptr<Session> session;
};

struct Chicken;
struct Egg {
  explicit Egg(Resolver& r);
};
struct Chicken {
  explicit Chicken(Resolver& r) { r.resolve<Egg>(); }
};
Egg::Egg(Resolver& r) { r.resolve<Chicken>(); }

struct Ouroboros {
  explicit Ouroboros(Resolver& r) { r.resolve<Ouroboros>(); }
};

namespace audit {
struct Clock {
  static constexpr std::string_view service_key = "audit.Clock";
};
}  // namespace audit

TEST(ServiceRegistry, ANameIsHeldOnceAcrossServicesAndFactoriesUntilUnregistered) {
  ServiceRegistry services;
  services.singleton<Clock, SystemClock>();
  EXPECT_THROW((services.singleton<Clock, SystemClock>()), DuplicateServiceError);
  EXPECT_THROW(services.register_factory<Clock>([] { return std::make_shared<SystemClock>(); }),
               DuplicateServiceError);
  auto first = services.resolve<Clock>();

  services.unregister("Clock");  // by text
  services.unregister("NeverRegistered");
  services.register_factory<Clock>([] { return std::make_shared<SystemClock>(); });
  EXPECT_THROW(services.singleton<Clock>(), DuplicateServiceError);
  services.unregister<Clock>();  // by type
  services.singleton<Clock, SystemClock>();
  EXPECT_NE(services.resolve<Clock>(), first);  // a fresh, unbuilt entry

  // Keys are names: a twin interface declares its own and stays apart.
  services.singleton<audit::Clock>();
  EXPECT_TRUE(services.has_registered_service("audit.Clock"));
}

TEST(ServiceRegistry, LifetimesDecideWhereInstancesAreKept) {
  ServiceRegistry services;
  services.singleton<Clock, SystemClock>();
  services.transient<Session>();
  EXPECT_EQ(services.resolve<Clock>(), services.resolve<Clock>());
  EXPECT_EQ(std::any_cast<std::shared_ptr<Clock>>(services.resolve("Clock")),
            services.resolve<Clock>());
  EXPECT_NE(services.resolve<Session>(), services.resolve<Session>());
}

TEST(ServiceRegistry, ScopedInstancesLiveInTheirScopeChain) {
  ServiceRegistry services;
  services.scoped<Session>();
  services.alias<Session>("current_session");
  try {
    services.resolve<Session>();
    FAIL() << "resolved a scoped service without a scope";
  } catch (const ScopeError& e) {
    EXPECT_STREQ(e.what(), "Cannot resolve scoped service 'Session' without scope");
  }
  auto request = services.create_scope();
  EXPECT_EQ(request->name(), "request");
  auto session = services.resolve<Session>(request);
  EXPECT_EQ(services.resolve<Session>(request), session);
  EXPECT_EQ(services.resolve<Session>(request->create_child_scope("task")), session);
  EXPECT_NE(services.resolve<Session>(services.create_scope()), session);  // a sibling
  EXPECT_EQ(std::any_cast<std::shared_ptr<Session>>(services.resolve("current_session", request)),
            session);
}

TEST(ServiceRegistry, ASingletonKeepsTheScopedDependencyOfItsFirstBuild) {
  ServiceRegistry services;
  services.scoped<Session>();
  struct Holder {
    explicit Holder(Resolver& r) : session(r.resolve<Session>()) {}
    std::shared_ptr<Session> session;
  };
  services.singleton<Holder>();
  EXPECT_THROW(services.resolve<Holder>(), ScopeError);  // and nothing is kept
  auto s1 = services.create_scope();
  auto holder = services.resolve<Holder>(s1);
  EXPECT_EQ(holder->session, services.resolve<Session>(s1));
  EXPECT_EQ(services.resolve<Holder>(services.create_scope()), holder);
  EXPECT_EQ(services.resolve<Holder>(), holder);
}

TEST(ServiceRegistry, CyclesReportTheWholeChainAndKeepNothing) {
  struct Case {
    std::string name;
    std::function<void(ServiceRegistry&)> setup;
    std::function<void(ServiceRegistry&)> resolve;
    std::vector<std::string> chain;
  };
  std::vector<Case> cases = {
      {"singletons",
       [](ServiceRegistry& s) {
         s.singleton<Chicken>();
         s.singleton<Egg>();
       },
       [](ServiceRegistry& s) { s.resolve<Chicken>(); },
       {"Chicken", "Egg", "Chicken"}},
      {"transients",
       [](ServiceRegistry& s) {
         s.transient<Chicken>();
         s.transient<Egg>();
       },
       [](ServiceRegistry& s) { s.resolve<Egg>(); },
       {"Egg", "Chicken", "Egg"}},
      {"itself",
       [](ServiceRegistry& s) { s.singleton<Ouroboros>(); },
       [](ServiceRegistry& s) { s.resolve<Ouroboros>(); },
       {"Ouroboros", "Ouroboros"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRegistry services;
    c.setup(services);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second attempt meets the same cycle
      try {
        c.resolve(services);
        FAIL() << "no cycle reported";
      } catch (const CircularDependencyError& e) {
        EXPECT_EQ(e.details()["chain"], Value(c.chain));
      }
    }
  }
}

TEST(ServiceRegistry, MissingDependenciesFallBackOnlyWhereTheConstructorAllows) {
  ServiceRegistry services;
  services.transient<Greeter>();
  auto greeter = services.resolve<Greeter>();
  EXPECT_EQ(greeter->clock, nullptr);

  services.transient<Report>();
  try {
    services.resolve<Report>();
    FAIL();
  } catch (const ServiceNotFoundError& e) {
    EXPECT_EQ(e.details()["service"], "Session");
  }

  // Missing two levels down: Wrapper -> Report -> Session. The failed Report build leaves the
  // stack clean, so the next parameter needing Report tries again and meets the same miss.
  struct Wrapper {
    explicit Wrapper(Resolver& r) : first(r.try_resolve<Report>()) {
      try {
        r.resolve<Report>();
      } catch (const ServiceNotFoundError& e) {
        second_error = e.details()["service"];
      }
    }
    std::shared_ptr<Report> first;
    Value second_error;
  };
  services.transient<Wrapper>();
  auto wrapper = services.resolve<Wrapper>();
  EXPECT_EQ(wrapper->first, nullptr);
  EXPECT_EQ(wrapper->second_error, "Session");
}

TEST(ServiceRegistry, FactoriesIgnoreScopesAndKeepOnlyNonNullSingletons) {
  ServiceRegistry services;
  int scoped_calls = 0;
  services.register_factory<Session>(
      [&] {
        ++scoped_calls;
        return std::make_shared<Session>();
      },
      "scoped");
  EXPECT_NE(services.resolve<Session>(), services.resolve<Session>());  // no ScopeError
  EXPECT_EQ(scoped_calls, 2);

  int null_calls = 0;
  services.register_factory<Clock>([&]() -> std::shared_ptr<Clock> {
    ++null_calls;
    return nullptr;
  });
  EXPECT_EQ(services.resolve<Clock>(), nullptr);
  EXPECT_EQ(services.resolve<Clock>(), nullptr);
  EXPECT_EQ(null_calls, 2);
}

TEST(ServiceRegistry, AliasesAreFollowedForTextsOnly) {
  ServiceRegistry services;
  services.singleton<Clock, SystemClock>();
  services.alias<Clock>("time");
  EXPECT_EQ(std::any_cast<std::shared_ptr<Clock>>(services.resolve("time")),
            services.resolve<Clock>());

  services.alias<Session>("Clock");  // an alias named like a registration wins for the text
  try {
    services.resolve("Clock");
    FAIL();
  } catch (const ServiceNotFoundError& e) {
    EXPECT_EQ(e.details()["service"], "Session");
  }
  EXPECT_NE(services.resolve<Clock>(), nullptr);  // the type still reaches its registration
}

TEST(ServiceRegistry, LazyAndOptionalLookupsResolveOnDemand) {
  ServiceRegistry services;
  auto lazy = services.resolve_lazy<Clock>();  // nothing registered yet: no error here
  EXPECT_THROW(lazy(), ServiceNotFoundError);
  services.singleton<Clock, SystemClock>();
  auto clock = lazy();
  EXPECT_EQ(lazy(), clock);

  EXPECT_FALSE(services.optional_service("VectorStore").has_value());
  services.scoped<Session>();
  EXPECT_THROW(services.optional_service("Session"), ScopeError);
}

TEST(ServiceRegistry, ClassesKnownByRefsNeedARegisteredConstructor) {
  ServiceRegistry services;
  struct Unknown {};
  EXPECT_THROW(services.register_(host::type_ref<Unknown>(), host::type_ref<Unknown>()),
               host::TypeError);
  register_constructor<Clock, SystemClock>();
  services.register_(host::type_ref<Clock>(), host::type_ref<SystemClock>(), "transient");
  EXPECT_NE(services.resolve<Clock>(), services.resolve<Clock>());
}

}  // namespace
}  // namespace korvel::core
