#include "korvel/infrastructure/sqlite/internal/lock_release.hpp"

namespace korvel::infrastructure::sqlite::internal {

LockRelease::~LockRelease() {
  loop_.call_soon_threadsafe([lock = std::move(lock_)] { lock->release(); });
}

}  // namespace korvel::infrastructure::sqlite::internal
