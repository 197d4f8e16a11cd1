#include "korvel/host/ids.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "korvel/host/errors.hpp"
#include "korvel/host/regex.hpp"

namespace korvel::host {
namespace {

TEST(Ids, Uuid4HasVersionAndVariantBitsAndDoesNotRepeat) {
  const Regex text_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const Regex hex_form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = uuid4();
    ASSERT_TRUE(text_form.fullmatch(id)) << id;
    ASSERT_TRUE(hex_form.fullmatch(uuid4_hex()));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Ids, AForkedChildNeverRepeatsItsParentsNextId) {
  (void)uuid4();  // the parent has ids in hand that it has not given out yet
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = uuid4();
    _exit(write(pipe_fds[1], id.data(), id.size()) == 36 ? 0 : 1);
  }
  close(pipe_fds[1]);
  char buffer[36];
  const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  EXPECT_NE(std::string(buffer, 36), uuid4());
}

TEST(Ids, Sha256HexMatchesKnownDigests) {
  // hashlib.sha256(data).hexdigest()
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("h\u00e9llo"),
            "3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179");
}

TEST(Ids, Uuid5MatchesKnownNameBasedIds) {
  // uuid.uuid5(namespace, name)
  const std::string dns = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string points = "6f9d0f26-6a52-5c3e-9a3f-6c2a6f6f1c11";
  struct Case {
    std::string space;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {dns, "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8", "h\u00e9", "b6dfc913-f69c-5579-bc82-57a5dc54ce0c"},
      {points, std::string("default\0m1", 10), "a69d3326-628a-5aac-844e-06f3af12f5e4"},
      {points, std::string("acme\0m1", 7), "ffd5c748-62c1-5c79-b5d9-105f21c04577"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uuid5(c.space, c.name), c.expected);
  }
  for (const char* bad :
       {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
        "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(uuid5(bad, "x"), ValueError);
  }
}

TEST(Ids, RandomBytesHaveTheAskedLength) {
  EXPECT_TRUE(random_bytes(0).empty());
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvel::host
