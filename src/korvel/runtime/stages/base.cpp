#include "korvel/runtime/stages/base.hpp"

namespace korvel::runtime {

async::Task<std::optional<StageResult>> Stage::on_error(RuntimeContext&, std::exception_ptr) {
  co_return std::nullopt;
}

}  // namespace korvel::runtime
