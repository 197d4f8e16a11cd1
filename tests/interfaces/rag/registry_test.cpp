#include "korvel/interfaces/rag/registry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvel/host/errors.hpp"

namespace korvel::interfaces::rag {
namespace {

class NamedProvider : public RetrievalProvider {
 public:
  explicit NamedProvider(std::string id) : id_(std::move(id)) {}
  std::string provider_id() const override { return id_; }
  async::Task<std::vector<CandidatePtr>> retrieve(
      runtime::planning::retrieval::ProviderPlan) override {
    co_return std::vector<CandidatePtr>{};
  }

 private:
  std::string id_;
};

using Providers = std::vector<std::shared_ptr<RetrievalProvider>>;

void expect_not_found(const std::function<void()>& call, const std::string& id) {
  try {
    call();
    ADD_FAILURE() << "no KeyError for " << id;
  } catch (const KeyError& error) {
    EXPECT_STREQ(error.what(), ("Provider not found: " + id).c_str());
  }
}

TEST(RagRetrievalRegistry, ReplacesInPlaceAndReRegisteringAfterRemovalGoesLast) {
  RetrievalRegistry registry;
  EXPECT_TRUE(registry.all().empty());
  EXPECT_FALSE(registry.has("a"));
  expect_not_found([&] { registry.resolve("a"); }, "a");

  auto a = std::make_shared<NamedProvider>("a");
  auto b = std::make_shared<NamedProvider>("b");
  auto a2 = std::make_shared<NamedProvider>("a");
  registry.register_(a);
  registry.register_(b);
  registry.register_(a2);
  EXPECT_EQ(registry.all(), (Providers{a2, b}));
  EXPECT_EQ(registry.resolve("a"), a2);
  EXPECT_FALSE(registry.has("A"));  // ids are exact texts

  registry.unregister("a");
  EXPECT_FALSE(registry.has("a"));
  expect_not_found([&] { registry.resolve("a"); }, "a");
  expect_not_found([&] { registry.unregister("a"); }, "a");
  registry.register_(a);
  Providers snapshot = registry.all();
  EXPECT_EQ(snapshot, (Providers{b, a}));
  snapshot.clear();
  EXPECT_EQ(registry.all().size(), 2u);  // each call answers a list of its own

  EXPECT_THROW(registry.register_(nullptr), TypeError);
}

}  // namespace
}  // namespace korvel::interfaces::rag
