#include "korvel/core/container/discovery.hpp"

#include <gtest/gtest.h>

#include "korvel/core/container/container.hpp"
#include "korvel/host/imports.hpp"

namespace korvel::core {
namespace {

struct Mailer {
  virtual ~Mailer() = default;
};
struct SmtpMailer : Mailer {};
struct Ledger {};
struct Archive {};

// A package whose modules mark services when imported: one module is fine, one cannot be imported
// (it raises ImportError) and is skipped.
KORVEL_MODULE("scan_fixture.mail") {
  register_constructor<Mailer, SmtpMailer>();
  (void)provides(host::type_ref<Mailer>(), "scoped")(host::type_ref<SmtpMailer>());
}
KORVEL_MODULE("scan_fixture.broken") { throw host::ImportError("No module named 'smtplib2'"); }
KORVEL_MODULE("scan_fixture.ledger") {
  register_constructor<Ledger, Ledger>();
  (void)provides(host::type_ref<Ledger>())(host::type_ref<Ledger>());
}
// The same marks under a second package, imported only by the registration test after it empties
// the stores (marks made at load time elsewhere in this program are not its business).
KORVEL_MODULE("register_fixture.mail") {
  register_constructor<Mailer, SmtpMailer>();
  (void)provides(host::type_ref<Mailer>(), "scoped")(host::type_ref<SmtpMailer>());
}
KORVEL_MODULE("register_fixture.ledger") {
  register_constructor<Ledger, Ledger>();
  (void)provides(host::type_ref<Ledger>())(host::type_ref<Ledger>());
}
KORVEL_MODULE("register_fixture_plain") {
  register_constructor<Archive, Archive>();
  (void)provides(host::type_ref<Archive>(), "transient")(host::type_ref<Archive>());
}
KORVEL_MODULE("scan_fixture_failing.bad") { throw host::RuntimeError("boom"); }
KORVEL_MODULE("scan_fixture_plain") {
  register_constructor<Archive, Archive>();
  (void)provides(host::type_ref<Archive>(), "transient")(host::type_ref<Archive>());
}

TEST(Discovery, ScanningImportsThePackageAndReadsWholeStores) {
  EXPECT_FALSE(scan_package("no_such_package_anywhere").has_value());
  auto result = scan_package("scan_fixture");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->services.contains(host::type_ref<SmtpMailer>()));
  EXPECT_TRUE(result->services.contains(host::type_ref<Ledger>()));
  EXPECT_THROW(scan_package("scan_fixture_failing"), host::RuntimeError);

  // A plain module is imported alone; the result still lists the earlier marks.
  auto plain = scan_package("scan_fixture_plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->services.contains(host::type_ref<Archive>()));
  EXPECT_TRUE(plain->services.contains(host::type_ref<SmtpMailer>()));
}

TEST(Discovery, RegistersEachMarkedServiceOnceAndLeavesRegisteredNamesAlone) {
  reset();
  Container container;
  container.transient<Ledger>();  // already there: kept as it is
  scan_and_register(container,
                    {"no_such_package_anywhere", "register_fixture", "register_fixture_plain"});
  EXPECT_EQ(container.custom_services().at("Mailer").lifetime, "scoped");
  EXPECT_EQ(container.custom_services().at("Ledger").lifetime, "transient");
  EXPECT_EQ(container.custom_services().at("Archive").lifetime, "transient");
  auto scope = container.create_scope();
  EXPECT_NE(container.resolve<Mailer>(scope), nullptr);

  Container factories;
  factories.register_factory<Mailer>([] { return std::make_shared<SmtpMailer>(); });
  EXPECT_THROW(scan_and_register(factories, {"register_fixture"}), DuplicateServiceError);

  // A marked class without a registered constructor cannot be built, and says so.
  struct Unbuildable {};
  (void)provides(host::type_ref<Unbuildable>())(host::type_ref<Unbuildable>());
  EXPECT_THROW(scan_and_register(container, {"register_fixture"}), host::TypeError);
}

}  // namespace
}  // namespace korvel::core
