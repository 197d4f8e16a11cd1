#include "korvel/async/lock.hpp"

#include "korvel/host/errors.hpp"

namespace korvel::async {

void Lock::release() {
  if (!locked()) throw RuntimeError("Lock.release: the lock is not held");
  permits_.release();
}

}  // namespace korvel::async
