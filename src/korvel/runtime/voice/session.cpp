#include "korvel/runtime/voice/session.hpp"

#include <utility>

#include "korvel/runtime/voice/runtime.hpp"

namespace korvel::runtime::voice {
namespace {

// Frees the session's active-turn slot when the stream stops, however it stops, unless a newer
// turn holds it.
struct ActiveSlotRelease {
  std::shared_ptr<async::Event>& slot;
  std::shared_ptr<async::Event> mine;
  ~ActiveSlotRelease() {
    if (slot == mine) slot.reset();
  }
};

}  // namespace

VoiceSession::VoiceSession(VoiceRuntime& runtime, std::string conversation_id)
    : runtime_(&runtime), conversation_id_(std::move(conversation_id)) {}

async::Generator<VoiceChunk> VoiceSession::turn(VoiceTurnRequest request,
                                                SessionTurnOptions options) {
  cancel();
  auto event = std::make_shared<async::Event>();
  active_cancel_ = event;
  request.conversation_id = conversation_id_;
  return iterate(shared_from_this(), std::move(request), std::move(options), std::move(event));
}

void VoiceSession::cancel() {
  if (active_cancel_) active_cancel_->set();
}

async::Generator<VoiceChunk> VoiceSession::iterate(std::shared_ptr<VoiceSession> self,
                                                   VoiceTurnRequest request,
                                                   SessionTurnOptions options,
                                                   std::shared_ptr<async::Event> cancel) {
  ActiveSlotRelease release{self->active_cancel_, cancel};
  async::Generator<VoiceChunk> chunks = self->runtime_->turn(
      std::move(request),
      {.stt = std::move(options.stt), .tts = std::move(options.tts), .cancel = cancel});
  while (std::optional<VoiceChunk> chunk = co_await chunks.next()) {
    if (chunk->kind == VoiceChunkKind::STATE && chunk->state) self->state_ = *chunk->state;
    co_yield std::move(*chunk);
  }
}

}  // namespace korvel::runtime::voice
