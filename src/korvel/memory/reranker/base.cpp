#include "korvel/memory/reranker/base.hpp"

#include "korvel/host/type_ref.hpp"

namespace korvel::memory::reranker {

std::string_view MemoryReranker::type_name() const { return type_ref_of(*this).name(); }

}  // namespace korvel::memory::reranker
