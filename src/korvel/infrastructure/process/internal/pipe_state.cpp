#include "korvel/infrastructure/process/internal/pipe_state.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "korvel/host/errors.hpp"

namespace korvel::infrastructure::process::internal {

PipeState::~PipeState() { close(); }

void PipeState::close() noexcept {
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

void PipeState::begin_use() {
  if (busy) {
    throw RuntimeError(fmt::format("the child's {} is already in use by another task", name));
  }
  if (fd < 0) throw RuntimeError(fmt::format("the child's {} is closed", name));
  busy = true;
}

}  // namespace korvel::infrastructure::process::internal
