#include "korvel/logging/redaction.hpp"

#include <gtest/gtest.h>

namespace korvel::logging {
namespace {

TEST(Redaction, NamesThatHoldSecrets) {
  for (const char* name :
       {"api_key", "API-Key", "apikey", "password", "openai_api_key", "client_secret",
        "access_token", "Authorization", "credentials", "clientSecret", "accessToken", "privateKey",
        "openaiApiKey", "aws_secret_access_key", "passphrase", "pwd", "pass", "auth", "bearer",
        "jwt", "cookie", "Set-Cookie", "proxy-authorization", "stripe_key", "APIKey", "x-api-key",
        "accesstoken", "id_token", "OPENAI_KEY", "db.password",
        // whatever the letter case and the split
        "PassWord", "passWord", "DbPassWord", "tOken", "aPi_kEy", "PRIVATEKEY"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_secret_name(name));
  }
  for (const char* name : {"model", "max_tokens", "token_count", "keys", "url", "secretary", "key",
                           "bypass", "author", "password_policy", "token_type", "monkey", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_secret_name(name));
  }
}

// A plural names a list or map of what its singular names; the counts of a model's tokens are
// numbers, not credentials.
TEST(Redaction, PluralNamesHoldSecretsAsTheSingularDoes) {
  for (const char* name :
       {"api_keys", "tokens", "passwords", "secrets", "access_tokens", "accessTokens", "API_KEYS",
        "clientSecrets", "cookies", "Tokens", "id_tokens", "PASSWORDS", "apikeys"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_secret_name(name));
  }
  for (const char* name :
       {"max_tokens", "prompt_tokens", "completion_tokens", "total_tokens", "maxOutputTokens",
        "max_new_tokens", "cache_read_input_tokens", "tokens_used", "n_tokens", "maxtokens",
        "passes", "status", "keys", "Keys", "monkeys", "authors"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_secret_name(name));
  }
  const Value given = {{"api_keys", {"sk-1", "sk-2"}},
                       {"tokens", {{"github", "ghp_1"}, {"used", 12}}},
                       {"secrets", {{"password", 1234}}},
                       {"max_tokens", 1000}};
  const Value expected = {{"api_keys", {"***", "***"}},
                          {"tokens", {{"github", "***"}, {"used", 12}}},
                          {"secrets", {{"password", "***"}}},
                          {"max_tokens", 1000}};
  EXPECT_EQ(redact_secrets(given), expected);
  EXPECT_EQ(redact_field("tokens", 512), Value(512));
  EXPECT_EQ(redact_field("token", 512), Value("***"));
}

// A list or map under a plural name holds the secrets themselves, numbers too (a PIN, a password
// read from YAML as a number); only a model's tokens are counted inside ("tokens": {"prompt": 12}).
TEST(Redaction, NumbersInsideAPluralSecretNameAreHidden) {
  const Value given = {{"passwords", {{"admin", 123456}, {"enabled", true}}},
                       {"api_keys", {12345, "sk-1"}},
                       {"secrets", {{"db", {{"pin", 4321}}}}},
                       {"num_secrets", 3},
                       {"tokens", {{"prompt", 12}, {"ids", {101, 102}}}}};
  const Value expected = {{"passwords", {{"admin", "***"}, {"enabled", "***"}}},
                          {"api_keys", {"***", "***"}},
                          {"secrets", {{"db", {{"pin", "***"}}}}},
                          {"num_secrets", 3},
                          {"tokens", {{"prompt", 12}, {"ids", {101, 102}}}}};
  EXPECT_EQ(redact_secrets(given), expected);
  EXPECT_EQ(redact_field("passwords", Value::array({1234})), Value::array({"***"}));
  EXPECT_EQ(redact_field("passwords", 3), Value(3));
}

TEST(Redaction, HidesSecretsAtAnyDepthAndKeepsTheRest) {
  const Value given = {
      {"providers",
       {{"openai", {{"api_key", "sk-1"}, {"model", "gpt"}}}, {"local", {{"api_key", nullptr}}}}},
      {"exporters", {{"otel", {{"options", {{"headers", {{"x-team", "a"}, {"n", 1}}}}}}}}},
      {"urls", {"redis://:pw@cache:6379/0", "https://tok@example.org/x", "http://plain.org/a@b"}},
      {"password", {{"nested", "s"}}},
      {"client", {{"default_headers", {{"Cookie", "sid=1"}, {"Accept", "text/html"}}}}},
      {"note", "retry with api_key=sk-2"},
  };
  const Value expected = {
      {"providers",
       {{"openai", {{"api_key", "***"}, {"model", "gpt"}}}, {"local", {{"api_key", nullptr}}}}},
      {"exporters", {{"otel", {{"options", {{"headers", {{"x-team", "***"}, {"n", "***"}}}}}}}}},
      {"urls", {"redis://:***@cache:6379/0", "https://***@example.org/x", "http://plain.org/a@b"}},
      {"password", {{"nested", "***"}}},
      {"client", {{"default_headers", {{"Cookie", "***"}, {"Accept", "***"}}}}},
      {"note", "retry with api_key=***"},
  };
  EXPECT_EQ(redact_secrets(given), expected);
  EXPECT_EQ(redact_field("clientSecret", Value{"a", nullptr}), (Value{"***", nullptr}));
}

TEST(Redaction, FindsTheSecretsInFreeText) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"from pg://u:p@h/db to redis://:q@r:1", "from pg://u:***@h/db to redis://:***@r:1"},
      {"no url here @ all", "no url here @ all"},
      {"postgresql://app:it's@db/x", "postgresql://app:***@db/x"},
      {"postgresql://app:a/b#c@db/x", "postgresql://app:***@db/x"},
      {"http://host:8080/path@x and http://plain.org/a@b",
       "http://host:8080/path@x and http://plain.org/a@b"},
      {"dsn app:pw@db here", "dsn app:***@db here"},
      {R"({"url": "postgres:\/\/app:pw@db\/x"})", R"({"url": "postgres:\/\/app:***@db\/x"})"},
      {"mail bob@example.org", "mail bob@example.org"},
      {"GET /v1?token=abc&page=2&api_key=k", "GET /v1?token=***&page=2&api_key=***"},
      {"host=db port=5432 password=hunter2 dbname=m", "host=db port=5432 password=*** dbname=m"},
      {"Server=db;User Id=sa;Password=p;Encrypt=yes",
       "Server=db;User Id=sa;Password=***;Encrypt=yes"},
      {"password='se cret' user=x", "password='***' user=x"},
      {R"({"api_key": "sk-1", "model": "m"})", R"({"api_key": "***", "model": "m"})"},
      {R"({\"apiKey\": \"sk-1\"})", R"({\"apiKey\": \"***\"})"},
      {"{'clientSecret': 's', 'n': 1}", "{'clientSecret': '***', 'n': 1}"},
      {"Authorization: Bearer abc.def", "Authorization: ***"},
      {"sent bearer eyJ0.x-y_z to it", "sent bearer *** to it"},
      {"${OPENAI_KEY:-sk-live-1} and ${LOG_LEVEL:-INFO}",
       "${OPENAI_KEY:-***} and ${LOG_LEVEL:-INFO}"},
      {"api_key=sk-1", "api_key=***"},
      {"token: null, max_tokens=5, a==b", "token: null, max_tokens=5, a==b"},
      {"caf\xe9 password=\xff\xfe x", "caf\xe9 password=*** x"},
      {R"({"v": "${API_KEY:-x", "w": "password='x", "n": 1})",
       R"({"v": "${API_KEY:-***", "w": "password='***", "n": 1})"},
      // The user information ends at the last '@' before the host: a password may hold '@'.
      {"redis://:p@ssW0rd9@127.0.0.1:6379/0", "redis://:***@127.0.0.1:6379/0"},
      {"to redis://default:tw0@@Q7xk2@cache:6379 now", "to redis://default:***@cache:6379 now"},
      {"https://svc:K3y@Zq@vdb.example:6333/c@d?q=e@f#g@h",
       "https://svc:***@vdb.example:6333/c@d?q=e@f#g@h"},
      {"redis://:p@ss@[::1]:6379", "redis://:***@[::1]:6379"},
      {"redis://user@team@host/x", "redis://***@host/x"},
      {"dsn app:p@ss@db here", "dsn app:***@db here"},
      {"https://u:p%40ss@host/", "https://u:***@host/"},
      {"api_keys=sk-1 tokens=512 passwords: pw", "api_keys=*** tokens=512 passwords: ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_text(c.text), c.redacted);
    EXPECT_EQ(redact_text(c.redacted), c.redacted);  // redacting twice changes nothing
  }
}

}  // namespace
}  // namespace korvel::logging
