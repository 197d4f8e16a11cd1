#include "korvel/runtime/voice/session.hpp"

#include <gtest/gtest.h>

#include "korvel/logging/named_logger.hpp"
#include "runtime/voice/voice_support.hpp"

namespace korvel::runtime::voice {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace)
using Strings = std::vector<std::string>;

TEST(VoiceSession, OnePerConversationIdAndIdleAtFirst) {
  VoiceRuntime voice(std::make_shared<ScriptedAgents>());
  auto kitchen = voice.session("kitchen");
  EXPECT_EQ(voice.session("kitchen"), kitchen);
  EXPECT_NE(voice.session("hall"), kitchen);
  EXPECT_NE(voice.session(""), kitchen);
  EXPECT_EQ(kitchen->state(), VoiceTurnState::IDLE);
  EXPECT_FALSE(kitchen->has_active_turn());
  kitchen->cancel();  // nothing to cancel
  EXPECT_EQ(voice.session_count(), 3u);
}

TEST(VoiceSession, TurnsRunInTheSessionsConversationAndTrackState) {
  auto agents = std::make_shared<ScriptedAgents>();
  agents->chunks = {{.delta = "Done."}};
  auto stt = std::make_shared<FixedRecogniser>("hi");
  VoiceRuntime voice(agents);
  auto session = voice.session("kitchen");
  VoiceTurnRequest request{.audio = "a", .conversation_id = "elsewhere"};
  auto chunks = session->turn(request, {.stt = stt});
  EXPECT_TRUE(session->has_active_turn());
  EXPECT_EQ(async::run(read_all(std::move(chunks))).back(), "state:finished/stop");
  EXPECT_EQ(request.conversation_id, "elsewhere");
  ASSERT_EQ(agents->requests.size(), 1u);
  EXPECT_EQ(agents->requests[0].conversation_id, "kitchen");
  EXPECT_EQ(session->state(), VoiceTurnState::FINISHED);
  EXPECT_FALSE(session->has_active_turn());
}

async::Task<Strings> overlapping_turns(std::shared_ptr<VoiceSession> session,
                                       std::shared_ptr<FixedRecogniser> stt,
                                       VoiceTurnState& state_after_first_chunk) {
  auto first = session->turn({.audio = "a"}, {.stt = stt});
  Strings first_seen;
  for (int i = 0; i < 3; ++i) first_seen.push_back(brief(*co_await first.next()));
  // A new turn cancels the first one during the call, even unread.
  auto second = session->turn({.audio = "b"}, {.stt = stt});
  auto opening = co_await second.next();
  state_after_first_chunk = session->state();
  // The first turn, read on, ends cancelled and leaves the second one registered.
  while (auto chunk = co_await first.next()) first_seen.push_back(brief(*chunk));
  EXPECT_TRUE(session->has_active_turn());
  EXPECT_EQ(session->state(), VoiceTurnState::CANCELLED);
  session->cancel();
  session->cancel();
  Strings second_seen{brief(*opening)};
  while (auto chunk = co_await second.next()) second_seen.push_back(brief(*chunk));
  EXPECT_EQ(second_seen.back(), "state:cancelled/cancelled");
  EXPECT_FALSE(session->has_active_turn());
  co_return first_seen;
}

TEST(VoiceSession, ANewTurnCancelsThePreviousOne) {
  auto agents = std::make_shared<ScriptedAgents>();
  agents->chunks = {{.delta = "one"}, {.delta = "two"}};
  agents->pause_ms = 5;
  VoiceRuntime voice(agents);
  VoiceTurnState state_after_first_chunk = VoiceTurnState::IDLE;
  Strings first = async::run(overlapping_turns(
      voice.session("c"), std::make_shared<FixedRecogniser>("hi"), state_after_first_chunk));
  EXPECT_EQ(state_after_first_chunk, VoiceTurnState::TRANSCRIBING);
  EXPECT_EQ(first, (Strings{"state:transcribing", "transcript:hi", "state:thinking",
                            "state:cancelled/cancelled"}));
}

async::Task<void> read_one_then_drop(std::shared_ptr<VoiceSession> session,
                                     std::shared_ptr<FixedRecogniser> stt) {
  auto chunks = session->turn({.audio = "a"}, {.stt = stt});
  co_await chunks.next();
}

TEST(VoiceSession, DroppingTheStreamFreesTheSlotWithoutCancelling) {
  VoiceRuntime voice(std::make_shared<ScriptedAgents>());
  auto session = voice.session("c");
  async::run(read_one_then_drop(session, std::make_shared<FixedRecogniser>("hi")));
  EXPECT_FALSE(session->has_active_turn());
  EXPECT_EQ(session->state(), VoiceTurnState::TRANSCRIBING);
}

TEST(VoiceSession, FullRuntimeDropsTheLeastRecentlyUsedIdleSession) {
  VoiceRuntime voice(std::make_shared<ScriptedAgents>(), {.max_sessions = 2});
  auto a = voice.session("a");
  auto b = voice.session("b");
  auto busy = a->turn({.audio = "x"}, {.stt = std::make_shared<FixedRecogniser>("hi")});
  voice.session("b");  // b is now the most recent, but a has an active turn
  voice.session("c");
  EXPECT_EQ(voice.session_count(), 2u);
  EXPECT_EQ(voice.session("a"), a);  // kept: active
  EXPECT_NE(voice.session("b"), b);  // dropped, and made anew
}

}  // namespace
}  // namespace korvel::runtime::voice
