// The loopback Qdrant peer reads a filter as the server does: the whole filter is checked when the
// request arrives, and points named by id are found by id, with the same answer as a scan.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "peers/qdrant_peer.hpp"

namespace korvel::test_support::peers {
namespace {

using Json = QdrantPeer::Json;

const std::string A = "0000000a-0000-4000-8000-000000000000";
const std::string B = "0000000b-0000-4000-8000-000000000000";
const std::string C = "0000000c-0000-4000-8000-000000000000";

class QdrantPeerFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.create_collection("c", Json{{"size", 2}, {"distance", "Cosine"}});
    Json points = Json::array();
    for (const auto& [id, content] : {std::pair{A, "a"}, {B, "b"}, {C, "c"}}) {
      points.push_back(
          Json{{"id", id}, {"vector", {1.0, 0.0}}, {"payload", {{"content", content}}}});
    }
    ASSERT_EQ(post("PUT", "/collections/c/points?wait=true", Json{{"points", points}}).first, 200);
  }

  std::pair<int, Json> post(const std::string& method, const std::string& path, const Json& body) {
    httplib::Client client(peer.url());
    auto reply = method == "PUT" ? client.Put(path, body.dump(), "application/json")
                                 : client.Post(path, body.dump(), "application/json");
    if (!reply) return {0, Json()};
    return {reply->status, Json::parse(reply->body)};
  }

  QdrantPeer peer;
};

TEST_F(QdrantPeerFilterTest, RefusesAFilterTheServerRefusesWhereverItsFaultSits) {
  const Json nobody = Json{{"has_id", Json::array({"0000000f-0000-4000-8000-000000000000"})}};
  const std::vector<std::pair<const char*, Json>> refused = {
      {"a float matched behind an id no point has",
       Json{{"must", {nobody, Json{{"key", "content"}, {"match", {{"value", 1.5}}}}}}}},
      {"a malformed id behind a condition no point holds",
       Json{{"must",
             {Json{{"key", "content"}, {"match", {{"value", "none"}}}},
              Json{{"has_id", Json::array({"not-an-id"})}}}}}},
      {"a match of no known kind in a branch never reached",
       Json{{"should",
             {Json{{"has_id", Json::array({A})}},
              Json{{"key", "content"}, {"match", {{"nothing", 1}}}}}}}},
  };
  for (const auto& [name, filter] : refused) {
    SCOPED_TRACE(name);
    for (const char* path : {"/collections/c/points/count", "/collections/c/points/scroll",
                             "/collections/c/points/delete?wait=true"}) {
      EXPECT_EQ(post("POST", path, Json{{"filter", filter}}).first, 400) << path;
    }
  }
  EXPECT_EQ(peer.point_count("c"), 3u);
}

TEST_F(QdrantPeerFilterTest, PointsNamedByIdPassAsAScanWouldPassThem) {
  auto branch = [](const std::string& id, const char* content) {
    return Json{{"must",
                 {Json{{"has_id", Json::array({id})}},
                  Json{{"key", "content"}, {"match", {{"value", content}}}}}}};
  };
  std::string upper_a = A;
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::tuple<const char*, Json, int>> cases = {
      {"ids in any case", Json{{"must", {Json{{"has_id", Json::array({upper_a, B})}}}}}, 2},
      {"branches each naming ids", Json{{"should", {branch(A, "a"), branch(B, "z")}}}, 1},
      {"a branch naming none",
       Json{{"should",
             {Json{{"has_id", Json::array({A})}},
              Json{{"key", "content"}, {"match", {{"value", "c"}}}}}}},
       2},
      {"ids ruled out", Json{{"must_not", {Json{{"has_id", Json::array({A})}}}}}, 2},
      {"an empty list", Json{{"must", {Json{{"has_id", Json::array()}}}}}, 0},
  };
  for (const auto& [name, filter, passing] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(post("POST", "/collections/c/points/count", Json{{"filter", filter}})
                  .second["result"]["count"],
              passing);
  }
  // A delete by filter removes exactly the points that count.
  ASSERT_EQ(post("POST", "/collections/c/points/delete?wait=true",
                 Json{{"filter", Json{{"should", {branch(A, "a"), branch(B, "z")}}}}})
                .first,
            200);
  EXPECT_EQ(peer.point_count("c"), 2u);
  EXPECT_FALSE(peer.point("c", A));
}

}  // namespace
}  // namespace korvel::test_support::peers
