#include "korvel/memory/retrieval.hpp"

namespace korvel::memory {

SharedRecord share_record(MemoryRecord record) {
  return std::make_shared<const MemoryRecord>(std::move(record));
}

const SharedRecord& empty_record() {
  static const SharedRecord empty = std::make_shared<const MemoryRecord>();
  return empty;
}

MemoryRecord& RetrievalResult::edit_entry() {
  auto own = std::make_shared<MemoryRecord>(*entry);
  MemoryRecord& record = *own;
  entry = std::move(own);
  return record;
}

}  // namespace korvel::memory
