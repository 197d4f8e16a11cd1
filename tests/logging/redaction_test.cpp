#include "korvel/logging/redaction.hpp"

#include <gtest/gtest.h>

namespace korvel::logging {
namespace {

TEST(Redaction, NamesThatHoldSecrets) {
  for (const char* name : {"api_key", "API-Key", "apikey", "password", "openai_api_key",
                           "client_secret", "access_token", "Authorization", "credentials"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_secret_name(name));
  }
  for (const char* name : {"model", "max_tokens", "token_count", "keys", "url", "secretary"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_secret_name(name));
  }
}

TEST(Redaction, HidesSecretsAtAnyDepthAndKeepsTheRest) {
  const Value given = {
      {"providers",
       {{"openai", {{"api_key", "sk-1"}, {"model", "gpt"}}}, {"local", {{"api_key", nullptr}}}}},
      {"exporters", {{"otel", {{"options", {{"headers", {{"x-team", "a"}, {"n", 1}}}}}}}}},
      {"urls", {"redis://:pw@cache:6379/0", "https://tok@example.org/x", "http://plain.org/a@b"}},
      {"password", {{"nested", "s"}}},
  };
  const Value expected = {
      {"providers",
       {{"openai", {{"api_key", "***"}, {"model", "gpt"}}}, {"local", {{"api_key", nullptr}}}}},
      {"exporters", {{"otel", {{"options", {{"headers", {{"x-team", "***"}, {"n", "***"}}}}}}}}},
      {"urls", {"redis://:***@cache:6379/0", "https://***@example.org/x", "http://plain.org/a@b"}},
      {"password", {{"nested", "***"}}},
  };
  EXPECT_EQ(redact_secrets(given), expected);
}

TEST(Redaction, FindsEveryUrlInAText) {
  EXPECT_EQ(redact_url_credentials("from pg://u:p@h/db to redis://:q@r:1"),
            "from pg://u:***@h/db to redis://:***@r:1");
  EXPECT_EQ(redact_url_credentials("no url here @ all"), "no url here @ all");
}

}  // namespace
}  // namespace korvel::logging
