#include "korvel/runtime/voice/runtime.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "korvel/async/cancelled_error.hpp"
#include "korvel/async/handle.hpp"
#include "korvel/async/wait_for.hpp"
#include "runtime/voice/voice_support.hpp"
#include "support/ended_loop.hpp"
#include "support/handled_cancel.hpp"
#include "support/own_cancellation.hpp"

namespace korvel::runtime::voice {
namespace {

using namespace test;  // NOLINT(google-build-using-namespace)
using Strings = std::vector<std::string>;

AgentChunk text(std::string delta, std::optional<std::string> finish = std::nullopt) {
  return {.delta = std::move(delta), .finish_reason = std::move(finish)};
}

TEST(VoiceTurn, ChunksAndEventsPerOutcome) {
  struct Case {
    const char* name;
    std::string transcript;
    std::optional<std::string> stt_error;
    std::vector<AgentChunk> answer;
    std::optional<std::string> agent_error;
    std::optional<int> tts_fails_on;
    Strings chunks;
    Strings events;
  };
  const std::vector<Case> cases = {
      {"normal answer, two sentences and a remainder",
       " turn on the radio ",
       {},
       {text("The radio is on now. "),
        {.delta = "It plays jazz", .tool_call_delta = Value{{"id", 1}}},
        text(" music for you. Ok", "stop")},
       {},
       {},
       {"state:transcribing", "transcript:turn on the radio", "state:thinking",
        "delta:The radio is on now. ", "state:speaking", "audio:The radio is on now.", "tool",
        "delta:It plays jazz", "delta: music for you. Ok", "audio:It plays jazz music for you.",
        "audio:Ok", "state:finished/stop"},
       {"voice.turn.started", "voice.transcription.completed", "voice.synthesis.completed",
        "voice.turn.completed"}},
      {"empty transcript",
       "  \n",
       {},
       {text("never")},
       {},
       {},
       {"state:transcribing", "transcript:", "state:finished/empty_transcript"},
       {"voice.turn.started", "voice.transcription.completed", "voice.turn.completed"}},
      {"transcription failed",
       "x",
       "mic unplugged",
       {},
       {},
       {},
       {"state:transcribing", "state:error/error/mic unplugged"},
       {"voice.turn.started", "voice.transcription.failed", "voice.turn.failed"}},
      {"agent error chunk with text",
       "hi",
       {},
       {text("Spoken first sentence here. "), text("quota exceeded", "error")},
       {},
       {},
       {"state:transcribing", "transcript:hi", "state:thinking",
        "delta:Spoken first sentence here. ", "state:speaking", "audio:Spoken first sentence here.",
        "delta:quota exceeded", "state:error/error/quota exceeded"},
       {"voice.turn.started", "voice.transcription.completed", "voice.turn.failed"}},
      {"agent error without text",
       "hi",
       {},
       {text("pending words"), text("", "error")},
       {},
       {},
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:pending words",
        "state:error/error/agent reported an error"},
       {"voice.turn.started", "voice.transcription.completed", "voice.turn.failed"}},
      {"agent stream raised",
       "hi",
       {},
       {text("partial")},
       "connection reset",
       {},
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:partial",
        "state:error/error/connection reset"},
       {"voice.turn.started", "voice.transcription.completed", "voice.turn.failed"}},
      {"synthesis raised",
       "hi",
       {},
       {text("A sentence long enough. And more after it. ")},
       {},
       2,
       {"state:transcribing", "transcript:hi", "state:thinking",
        "delta:A sentence long enough. And more after it. ", "state:speaking",
        "audio:A sentence long enough.", "state:error/error/tts broke"},
       {"voice.turn.started", "voice.transcription.completed", "voice.turn.failed"}},
      {"an answer ending inside a character speaks its last sentence without it",
       "hi",
       {},
       {text("There is a good place near the station. "),
        text("Let us meet at the caf\xc3", "length")},
       {},
       {},
       {"state:transcribing", "transcript:hi", "state:thinking",
        "delta:There is a good place near the station. ", "state:speaking",
        "audio:There is a good place near the station.", "delta:Let us meet at the caf\xc3",
        "audio:Let us meet at the caf", "state:finished/length"},
       {"voice.turn.started", "voice.transcription.completed", "voice.synthesis.completed",
        "voice.turn.completed"}},
      {"no finish reason gives stop; last one carried",
       "hi",
       {},
       {text("", "max_iterations")},
       {},
       {},
       {"state:transcribing", "transcript:hi", "state:thinking", "state:finished/max_iterations"},
       {"voice.turn.started", "voice.transcription.completed", "voice.turn.completed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = c.answer;
    agents->error = c.agent_error;
    auto stt = std::make_shared<FixedRecogniser>(c.transcript);
    stt->error = c.stt_error;
    auto tts = std::make_shared<EchoSpeaker>();
    tts->fail_on = c.tts_fails_on;
    EventLog log;
    VoiceRuntime voice(agents, {.events = log.bus});
    EXPECT_EQ(async::run(read_all(voice.turn({.audio = "wav"}, {.stt = stt, .tts = tts}))),
              c.chunks);
    EXPECT_EQ(log.names(), c.events);
    EXPECT_EQ(*agents->open_streams, 0);
  }
}

// A host's agent or speech provider may throw a type of its own, not derived from
// std::exception: the turn still ends, in ERROR naming what was thrown, with its stream closed.
struct HostOwnError {};

TEST(VoiceTurn, AnErrorOfAForeignTypeEndsTheTurnInError) {
  struct Case {
    const char* name;
    std::exception_ptr agent_failure;
    std::exception_ptr tts_failure;
    Strings chunks;
  };
  const Case cases[] = {
      {"the agent's stream throws its own type",
       std::make_exception_ptr(HostOwnError{}),
       nullptr,
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:A sentence long enough. ",
        "state:speaking", "audio:A sentence long enough.",
        "state:error/error/the answer failed with an error of type HostOwnError"}},
      {"speech throws an int",
       nullptr,
       std::make_exception_ptr(42),
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:A sentence long enough. ",
        "state:speaking", "state:error/error/the answer failed with an error of type int"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("A sentence long enough. ")};
    agents->failure = c.agent_failure;
    auto tts = std::make_shared<EchoSpeaker>();
    tts->failure = c.tts_failure;
    if (c.tts_failure) tts->fail_on = 1;
    EventLog log;
    VoiceRuntime voice(agents, {.events = log.bus});
    // A turn whose end never comes times out here instead of holding the test.
    EXPECT_EQ(
        async::run(
            async::wait_for(
                read_all(voice.turn({.audio = "wav"},
                                    {.stt = std::make_shared<FixedRecogniser>("hi"), .tts = tts})),
                60000),
            {.virtual_time = true}),
        c.chunks);
    EXPECT_EQ(log.names(), (Strings{"voice.turn.started", "voice.transcription.completed",
                                    "voice.turn.failed"}));
    EXPECT_EQ(*agents->open_streams, 0);
  }
}

TEST(VoiceTurn, EventDataAndTheAgentRequest) {
  auto agents = std::make_shared<ScriptedAgents>();
  agents->chunks = {text("Fine.")};
  auto stt = std::make_shared<FixedRecogniser>(" héllo ");
  EventLog log;
  VoiceRuntime voice(agents, {.events = log.bus});
  async::run(read_all(
      voice.turn({.audio = "wav", .agent_name = "react", .metadata = Value{{"room", "kitchen"}}},
                 {.stt = stt})));
  ASSERT_EQ(agents->requests.size(), 1u);
  EXPECT_EQ(agents->requests[0].name, "react");
  EXPECT_EQ(agents->requests[0].input, "héllo");
  EXPECT_EQ(agents->requests[0].conversation_id, "default");
  EXPECT_EQ(agents->requests[0].metadata, (Value{{"room", "kitchen"}}));
  const auto& seen = *log.seen;
  ASSERT_EQ(seen.size(), 3u);  // no synthesis without tts
  EXPECT_EQ(seen[0].second, (Value{{"conversation_id", "default"}, {"agent_name", "react"}}));
  EXPECT_EQ(seen[1].second["chars"], 5);
  EXPECT_TRUE(seen[1].second["language"].is_null());
  EXPECT_TRUE(seen[1].second["latency_ms"].is_number_float());
  EXPECT_EQ(seen[2].second["status"], "stop");
  EXPECT_EQ(seen[2].second["conversation_id"], "default");
}

TEST(VoiceTurn, NoSpeechWithoutTtsOrWhenSynthesisIsOff) {
  auto agents = std::make_shared<ScriptedAgents>();
  agents->chunks = {text("A sentence long enough to speak. "), text("rest")};
  auto stt = std::make_shared<FixedRecogniser>("hi");
  auto tts = std::make_shared<EchoSpeaker>();
  VoiceRuntime voice(agents);
  const Strings expected = {"state:transcribing", "transcript:hi",
                            "state:thinking",     "delta:A sentence long enough to speak. ",
                            "delta:rest",         "state:finished/stop"};
  EXPECT_EQ(async::run(read_all(voice.turn({.audio = "a"}, {.stt = stt}))), expected);
  EXPECT_EQ(async::run(read_all(
                voice.turn({.audio = "a", .synthesize = false}, {.stt = stt, .tts = tts}))),
            expected);
  EXPECT_TRUE(tts->voices.empty());
  // The voice reaches the speaker only when the request names one.
  async::run(read_all(voice.turn({.audio = "a", .voice = "nova"}, {.stt = stt, .tts = tts})));
  EXPECT_EQ(tts->voices, (std::vector<std::optional<std::string>>{"nova", "nova"}));
}

TEST(VoiceTurn, NullSttIsATypeErrorAtTheFirstRead) {
  VoiceRuntime voice(std::make_shared<ScriptedAgents>());
  auto chunks = voice.turn({.audio = "a"}, {});
  EXPECT_THROW(async::run(read_all(std::move(chunks))), TypeError);
}

async::Task<Strings> cancel_before_start(VoiceRuntime& voice,
                                         std::shared_ptr<FixedRecogniser> stt) {
  auto cancel = std::make_shared<async::Event>();
  cancel->set();
  co_return co_await read_all(voice.turn({.audio = "a"}, {.stt = stt, .cancel = cancel}));
}

async::Task<Strings> cancel_with_rest_queued(VoiceRuntime& voice,
                                             std::shared_ptr<FixedRecogniser> stt) {
  auto cancel = std::make_shared<async::Event>();
  auto chunks = voice.turn({.audio = "a"}, {.stt = stt, .cancel = cancel});
  Strings out;
  while (auto chunk = co_await chunks.next()) {
    out.push_back(brief(*chunk));
    if (chunk->kind == VoiceChunkKind::AGENT_DELTA) {
      // Let the producer queue the rest of the answer and its end, then cancel.
      for (int i = 0; i < 10; ++i) co_await async::yield_now();
      cancel->set();
    }
  }
  co_return out;
}

async::Task<Strings> cancel_during_synthesis(VoiceRuntime& voice,
                                             std::shared_ptr<FixedRecogniser> stt,
                                             std::shared_ptr<EchoSpeaker> tts) {
  auto cancel = std::make_shared<async::Event>();
  auto chunks = voice.turn({.audio = "a"}, {.stt = stt, .tts = tts, .cancel = cancel});
  Strings out;
  auto canceller = async::spawn([](std::shared_ptr<EchoSpeaker> tts,
                                   std::shared_ptr<async::Event> cancel) -> async::Task<void> {
    co_await tts->entered->wait();
    cancel->set();
  }(tts, cancel));
  while (auto chunk = co_await chunks.next()) out.push_back(brief(*chunk));
  co_await canceller;
  co_return out;
}

TEST(VoiceTurn, CancelEndsTheTurnAndDropsWhatIsQueued) {
  auto stt = std::make_shared<FixedRecogniser>("hi");
  {
    SCOPED_TRACE("before start");
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("never shown")};
    EventLog log;
    VoiceRuntime voice(agents, {.events = log.bus});
    EXPECT_EQ(async::run(cancel_before_start(voice, stt)),
              (Strings{"state:transcribing", "transcript:hi", "state:thinking",
                       "state:cancelled/cancelled"}));
    EXPECT_EQ(log.names().back(), "voice.turn.cancelled");
  }
  {
    SCOPED_TRACE("with the rest queued");
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("one"), text("two"), text("three")};
    VoiceRuntime voice(agents);
    EXPECT_EQ(async::run(cancel_with_rest_queued(voice, stt)),
              (Strings{"state:transcribing", "transcript:hi", "state:thinking", "delta:one",
                       "state:cancelled/cancelled"}));
  }
  {
    SCOPED_TRACE("during a synthesis");
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("A sentence long enough to speak. "), text("More words")};
    auto tts = std::make_shared<EchoSpeaker>();
    tts->gate = std::make_shared<async::Event>();  // never opens
    VoiceRuntime voice(agents);
    // SPEAKING is queued just before the synthesis that the cancel interrupts: it may or may not
    // be handed over first (the cancel wins a tie); no AUDIO ever is.
    Strings seen = async::run(cancel_during_synthesis(voice, stt, tts));
    std::erase(seen, "state:speaking");
    EXPECT_EQ(seen,
              (Strings{"state:transcribing", "transcript:hi", "state:thinking",
                       "delta:A sentence long enough to speak. ", "state:cancelled/cancelled"}));
    EXPECT_EQ(*agents->open_streams, 0);
  }
}

async::Task<void> read_then_drop(VoiceRuntime& voice, std::shared_ptr<FixedRecogniser> stt,
                                 std::size_t keep, Strings& seen) {
  {
    auto chunks = voice.turn({.audio = "a"}, {.stt = stt});
    while (seen.size() < keep) {
      auto chunk = co_await chunks.next();
      if (!chunk) break;
      seen.push_back(brief(*chunk));
    }
  }
  // Let the stopped producer end on the loop.
  for (int i = 0; i < 10; ++i) co_await async::yield_now();
}

TEST(VoiceTurn, AReaderThatDropsTheStreamStopsTheTurnSilently) {
  struct Case {
    std::size_t keep;
    int transcriptions;
  };
  for (const Case& c : std::vector<Case>{{1, 0}, {3, 1}, {4, 1}}) {
    SCOPED_TRACE(c.keep);
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("one"), text("two")};
    agents->pause_ms = 5;
    auto stt = std::make_shared<FixedRecogniser>("hi");
    EventLog log;
    VoiceRuntime voice(agents, {.events = log.bus});
    Strings seen;
    async::run(read_then_drop(voice, stt, c.keep, seen));
    EXPECT_EQ(seen.size(), c.keep);
    EXPECT_EQ(stt->calls, c.transcriptions);
    EXPECT_EQ(*agents->open_streams, 0);
    for (const std::string& name : log.names()) {
      EXPECT_NE(name, "voice.turn.cancelled");
      EXPECT_NE(name, "voice.turn.completed");
    }
  }
}

async::Task<void> wait_for_good(std::shared_ptr<async::Event> never) { co_await never->wait(); }

// A part of the turn that ends with a CancelledError of its own, while nobody cancelled the turn,
// has failed like one that raised any other error: the turn ends in ERROR with its message.
TEST(VoiceTurn, ACancelledErrorOfAPartsOwnFailsTheTurn) {
  struct Case {
    const char* name;
    bool agent_stops_own_worker;
    std::exception_ptr tts_failure;
    std::exception_ptr stt_failure;
    Strings chunks;
    Strings events;
  };
  const Strings answer_failed = {"voice.turn.started", "voice.transcription.completed",
                                 "voice.turn.failed"};
  const Case cases[] = {
      {"the agent's stream, after stopping a worker of its own",
       true,
       nullptr,
       nullptr,
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:A sentence long enough. ",
        "state:speaking", "audio:A sentence long enough.",
        "state:error/error/the answer ended with a CancelledError of its own"},
       answer_failed},
      {"a synthesis",
       false,
       std::make_exception_ptr(async::CancelledError("the synthesis worker was stopped")),
       nullptr,
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:A sentence long enough. ",
        "state:speaking", "state:error/error/the synthesis worker was stopped"},
       answer_failed},
      {"the transcription",
       false,
       nullptr,
       std::make_exception_ptr(async::CancelledError("the recogniser worker was stopped")),
       {"state:transcribing", "state:error/error/the recogniser worker was stopped"},
       {"voice.turn.started", "voice.transcription.failed", "voice.turn.failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("A sentence long enough. ")};
    agents->stop_own_worker = c.agent_stops_own_worker;
    auto tts = std::make_shared<EchoSpeaker>();
    tts->failure = c.tts_failure;
    if (c.tts_failure) tts->fail_on = 1;
    auto stt = std::make_shared<FixedRecogniser>("hi");
    stt->failure = c.stt_failure;
    EventLog log;
    VoiceRuntime voice(agents, {.events = log.bus});
    EXPECT_EQ(async::run(read_all(voice.turn({.audio = "wav"}, {.stt = stt, .tts = tts}))),
              c.chunks);
    EXPECT_EQ(log.names(), c.events);
    EXPECT_EQ(*agents->open_streams, 0);
  }
}

// Read by a task that handled a cancel before (its request still counted), a turn reads the
// turn's own stop of its helper tasks and a part's own CancelledError as before: the first is no
// cancel at all, the second the part's failure. The reader's cancel still ends the read at once.
TEST(VoiceTurn, AReaderThatHandledACancelBeforeGetsTheTurnsOwnEnd) {
  struct Case {
    const char* name;
    bool agent_stops_own_worker;
    bool tts_fails;
    bool stt_fails;
    std::string last;
  };
  const Case cases[] = {
      {"a whole answer, its cancel waiter stopped at the end", false, false, false,
       "state:finished/stop"},
      {"the agent's own cancel", true, false, false,
       "state:error/error/the answer ended with a CancelledError of its own"},
      {"a synthesis's own cancel", false, true, false,
       "state:error/error/the synthesis worker was stopped"},
      {"the transcription's own cancel", false, false, true,
       "state:error/error/the recogniser worker was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto agents = std::make_shared<ScriptedAgents>();
    agents->chunks = {text("A sentence long enough. ")};
    agents->stop_own_worker = c.agent_stops_own_worker;
    auto tts = std::make_shared<EchoSpeaker>();
    if (c.tts_fails) {
      tts->failure =
          std::make_exception_ptr(async::CancelledError("the synthesis worker was stopped"));
      tts->fail_on = 1;
    }
    auto stt = std::make_shared<FixedRecogniser>("hi");
    if (c.stt_fails) {
      stt->failure =
          std::make_exception_ptr(async::CancelledError("the recogniser worker was stopped"));
    }
    VoiceRuntime voice(agents);
    const Strings chunks = async::run(test_support::after_a_handled_cancel(read_all(voice.turn(
        {.audio = "wav"}, {.stt = stt, .tts = tts, .cancel = std::make_shared<async::Event>()}))));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back(), c.last);
    EXPECT_EQ(*agents->open_streams, 0);
  }

  auto agents = std::make_shared<ScriptedAgents>();
  agents->chunks = {text("one"), text("two")};
  agents->pause_ms = 100;
  VoiceRuntime voice(agents);
  EXPECT_TRUE(async::run(
      test_support::cancelled_at_once_after_a_handled_cancel(
          read_all(voice.turn({.audio = "a"}, {.stt = std::make_shared<FixedRecogniser>("hi"),
                                               .cancel = std::make_shared<async::Event>()})),
          10),
      {.virtual_time = true}));
  EXPECT_EQ(*agents->open_streams, 0);
}

// A handler of the turn's own events that stops a worker of its own and awaits it.
class OwnCancellingHandler : public events::EventHandler {
 public:
  async::Task<void> handle(events::Event&) override { co_await test_support::stop_own_worker(); }
};

// The chunks read, then what the read ended with when it raised: "CancelledError", or the
// error's message.
async::Task<Strings> read_noting_the_end(async::Generator<VoiceChunk> chunks) {
  Strings out;
  try {
    while (auto chunk = co_await chunks.next()) out.push_back(brief(*chunk));
  } catch (const async::CancelledError&) {
    out.push_back("CancelledError");
  } catch (const std::exception& error) {
    out.push_back(std::string("error: ") + error.what());
  }
  co_return out;
}

// A handler of one of the turn's own events that ends with a CancelledError of its own ends the
// read with an ordinary error that says so, never as a cancel of the reader: for a fresh reader
// and for one that handled a cancel before.
TEST(VoiceTurn, AHandlersOwnCancelEndsTheReadWithAnError) {
  for (const bool handled_before : {false, true}) {
    SCOPED_TRACE(handled_before ? "a reader that handled a cancel before" : "a fresh reader");
    for (const std::string event : {"turn.started", "turn.completed"}) {
      SCOPED_TRACE(event);
      auto agents = std::make_shared<ScriptedAgents>();
      agents->chunks = {text("A sentence long enough. ")};
      auto bus = std::make_shared<events::EventEmitter>();
      bus->on("voice." + event, std::make_shared<OwnCancellingHandler>());
      VoiceRuntime voice(agents, {.events = bus});
      const Strings chunks = async::run(test_support::by_caller(
          handled_before, read_noting_the_end(voice.turn(
                              {.audio = "wav"}, {.stt = std::make_shared<FixedRecogniser>("hi"),
                                                 .tts = std::make_shared<EchoSpeaker>()}))));
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks.back(),
                "error: a handler of voice." + event + " ended with a CancelledError of its own");
      if (event == "turn.completed") {
        EXPECT_EQ(chunks.size(), 7u);  // the whole answer came before
      }
      EXPECT_EQ(*agents->open_streams, 0);
    }
  }
}

// Says one sentence, then waits for good; stopped, it takes 50 ms to wind down.
class SlowToStopAgents : public ScriptedAgents {
 public:
  async::Generator<AgentChunk> stream(AgentRequest) override { return answer(); }

 private:
  static async::Generator<AgentChunk> answer() {
    co_yield text("Working on it.");
    bool stopped = false;
    try {
      co_await wait_for_good(std::make_shared<async::Event>());
    } catch (const async::CancelledError&) {
      stopped = true;
    }
    if (stopped) {
      co_await async::sleep(50);
      throw async::CancelledError();
    }
  }
};

// Reads `chunks`, setting `cancel` (when given) at the first answer text; the chunks read, then
// "CancelledError" when the read ended with one.
async::Task<Strings> read_noting_cancel(async::Generator<VoiceChunk> chunks,
                                        std::shared_ptr<async::Event> cancel) {
  Strings out;
  try {
    while (auto chunk = co_await chunks.next()) {
      out.push_back(brief(*chunk));
      if (cancel && chunk->kind == VoiceChunkKind::AGENT_DELTA) cancel->set();
    }
  } catch (const async::CancelledError&) {
    out.push_back("CancelledError");
  }
  co_return out;
}

// The reader's task is cancelled 10 ms into the turn.
async::Task<Strings> cancel_the_reader_at_10(async::Generator<VoiceChunk> chunks,
                                             std::shared_ptr<async::Event> cancel) {
  auto reader = async::spawn(read_noting_cancel(std::move(chunks), std::move(cancel)));
  co_await async::sleep(10);
  reader.cancel();
  co_return co_await reader;
}

// A cancel of the reader's task stops the turn wherever it finds it and reaches the reader as
// CancelledError, never as a closing chunk: also when it comes while the turn, stopped by its
// cancel event, waits for its producer to wind down.
TEST(VoiceTurn, TheReadersCancelReachesTheReaderWhereverItComes) {
  struct Case {
    const char* name;
    bool transcription_waits;
    bool slow_to_stop;
    bool cancel_event_at_first_text;
    Strings chunks;
  };
  const Case cases[] = {
      {"during the transcription", true, false, false, {"state:transcribing", "CancelledError"}},
      {"while the answer streams",
       false,
       false,
       false,
       {"state:transcribing", "transcript:hi", "state:thinking", "CancelledError"}},
      {"while the turn stops its producer after the cancel event",
       false,
       true,
       true,
       {"state:transcribing", "transcript:hi", "state:thinking", "delta:Working on it.",
        "CancelledError"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ScriptedAgents> agents =
        c.slow_to_stop ? std::make_shared<SlowToStopAgents>() : std::make_shared<ScriptedAgents>();
    agents->chunks = {text("one"), text("two")};
    agents->pause_ms = 100;
    auto stt = std::make_shared<FixedRecogniser>("hi");
    if (c.transcription_waits) stt->gate = std::make_shared<async::Event>();  // never opens
    auto cancel = std::make_shared<async::Event>();
    EventLog log;
    VoiceRuntime voice(agents, {.events = log.bus});
    EXPECT_EQ(async::run(cancel_the_reader_at_10(
                             voice.turn({.audio = "a"}, {.stt = stt, .cancel = cancel}),
                             c.cancel_event_at_first_text ? cancel : nullptr),
                         {.virtual_time = true}),
              c.chunks);
    EXPECT_EQ(*agents->open_streams, 0);
    for (const std::string& name : log.names()) {
      EXPECT_NE(name, "voice.turn.cancelled");
      EXPECT_NE(name, "voice.turn.failed");
    }
  }
}

// Kept mid-answer past its loop (a host's session holding it) and dropped after it: the turn's
// tasks ended with the loop.
async::Task<void> keep_mid_answer(VoiceRuntime& voice, std::shared_ptr<FixedRecogniser> stt,
                                  std::shared_ptr<async::Event> cancel,
                                  std::optional<async::Generator<VoiceChunk>>* kept) {
  kept->emplace(voice.turn({.audio = "a"}, {.stt = stt, .cancel = cancel}));
  while (auto chunk = co_await (*kept)->next()) {
    if (chunk->kind == VoiceChunkKind::AGENT_DELTA) break;
  }
}

// Dropped where the loop ran, or on another thread once the loop's own has gone.
TEST(VoiceTurn, AStreamDroppedAfterItsLoopTouchesNothingOfIt) {
  for (bool on_another_thread : {false, true}) {
    for (bool with_cancel : {false, true}) {
      SCOPED_TRACE(with_cancel ? "with a cancel event" : "without one");
      SCOPED_TRACE(on_another_thread ? "on another thread" : "on the loop's thread");
      auto agents = std::make_shared<ScriptedAgents>();
      agents->chunks = {text("Hello there. "), text("More words. "), text("End.", "stop")};
      agents->pause_ms = 50;
      VoiceRuntime voice(agents);
      std::optional<async::Generator<VoiceChunk>> kept;
      test_support::EndedLoop loop;
      loop.run(keep_mid_answer(voice, std::make_shared<FixedRecogniser>("hi"),
                               with_cancel ? std::make_shared<async::Event>() : nullptr, &kept));
      test_support::drop_on(on_another_thread, [&] { kept.reset(); });
      EXPECT_EQ(loop.bytes_changed(), 0U);
      EXPECT_EQ(*agents->open_streams, 0);
    }
  }
}

TEST(VoiceTurn, StatusWords) {
  std::vector<std::string> states, kinds;
  for (auto state : host::members<VoiceTurnState>()) states.push_back(host::to_string(state));
  for (auto kind : host::members<VoiceChunkKind>()) kinds.push_back(host::to_string(kind));
  EXPECT_EQ(states, (Strings{"idle", "transcribing", "thinking", "speaking", "finished",
                             "cancelled", "error"}));
  EXPECT_EQ(kinds, (Strings{"state", "transcript", "agent_delta", "tool_call", "audio"}));
}

}  // namespace
}  // namespace korvel::runtime::voice
