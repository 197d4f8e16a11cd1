// The process-wide memory of whether the local model runtime is present, as the cross-encoder
// reranker probes it.
#pragma once

namespace korvel::memory::reranker::internal {

// True when the runtime is available. A missing runtime is remembered: later probes answer false
// without asking again.
bool probe_cross_encoder_runtime();

// Forgets the remembered answer (tests).
void reset_cross_encoder_probe();

}  // namespace korvel::memory::reranker::internal
