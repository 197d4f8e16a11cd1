#include "korvel/core/module.hpp"

#include <gtest/gtest.h>

#include "korvel/core/container/container.hpp"

namespace korvel::core {
namespace {

// Records the calls it receives into a shared journal.
class RecordingModule : public Module {
 public:
  RecordingModule(std::string name, std::vector<std::string> needs,
                  std::vector<std::string>* journal, bool fails = false)
      : name_(std::move(name)), needs_(std::move(needs)), journal_(journal), fails_(fails) {}
  std::string name() const override { return name_; }
  std::vector<std::string> dependencies() const override { return needs_; }
  void register_(Container& /*container*/) override {
    if (fails_) throw host::RuntimeError("register failed: " + name_);
    journal_->push_back("register " + name_);
  }
  void configure(const Value& config) override {
    journal_->push_back("configure " + name_ + " " + config.dump());
  }

 private:
  std::string name_;
  std::vector<std::string> needs_;
  std::vector<std::string>* journal_;
  bool fails_;
};

using Names = std::vector<std::string>;

TEST(ModuleManager, OrdersEveryModuleAfterWhatItNeeds) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Names>> modules;  // registration order
    Names order;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"chain", {{"A", {"B"}}, {"B", {"C"}}, {"C", {}}}, {"C", "B", "A"}},
      {"diamond", {{"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}}, {"D", "B", "C", "A"}},
      {"cycle", {{"A", {"B"}}, {"B", {"A"}}}, {"B", "A"}},
      {"itself", {{"A", {"A"}}}, {"A"}},
      {"missing dependency", {{"M", {}}, {"A", {"X"}}}, {"M", "X", "A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> journal;
    ModuleManager modules;
    for (const auto& [name, needs] : c.modules) {
      modules.register_(std::make_shared<RecordingModule>(name, needs, &journal));
    }
    EXPECT_EQ(modules.get_registration_order(), c.order);
  }
}

TEST(ModuleManager, ASecondModuleOfOneNameReplacesTheFirstInPlace) {
  std::vector<std::string> journal;
  ModuleManager modules;
  auto first = std::make_shared<RecordingModule>("a", Names{}, &journal);
  auto second = std::make_shared<RecordingModule>("a", Names{}, &journal);
  modules.register_(first);
  modules.register_(std::make_shared<RecordingModule>("b", Names{}, &journal));
  modules.register_(second);
  EXPECT_EQ(modules.get("a"), second);
  EXPECT_EQ(modules.get("zzz"), nullptr);
  EXPECT_EQ(modules.list_modules(), (Names{"a", "b"}));
}

TEST(ModuleManager, WalksRegisterAndConfigureInOrderAndStopAtTheFirstFailure) {
  std::vector<std::string> journal;
  Container container;
  ModuleManager modules;
  modules.register_(std::make_shared<RecordingModule>("app", Names{"db"}, &journal));
  modules.register_(std::make_shared<RecordingModule>("db", Names{}, &journal));
  modules.register_all(container);
  modules.configure_all(container, Value{{"k", 1}});
  EXPECT_EQ(journal, (Names{"register db", "register app", R"(configure db {"k":1})",
                            R"(configure app {"k":1})"}));

  journal.clear();
  ModuleManager failing;
  failing.register_(std::make_shared<RecordingModule>("first", Names{}, &journal));
  failing.register_(std::make_shared<RecordingModule>("second", Names{}, &journal, true));
  failing.register_(std::make_shared<RecordingModule>("third", Names{}, &journal));
  EXPECT_THROW(failing.register_all(container), host::RuntimeError);
  EXPECT_EQ(journal, (Names{"register first"}));

  journal.clear();
  ModuleManager missing;
  missing.register_(std::make_shared<RecordingModule>("m", Names{}, &journal));
  missing.register_(std::make_shared<RecordingModule>("a", Names{"x"}, &journal));
  EXPECT_THROW(missing.register_all(container), host::KeyError);
  EXPECT_EQ(journal, (Names{"register m"}));
}

}  // namespace
}  // namespace korvel::core
