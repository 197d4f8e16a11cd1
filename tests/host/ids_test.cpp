#include "korvel/host/ids.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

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

TEST(Ids, RandomBytesHaveTheAskedLength) {
  EXPECT_TRUE(random_bytes(0).empty());
  const auto a = random_bytes(32);
  const auto b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvel::host
