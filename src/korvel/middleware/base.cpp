#include "korvel/middleware/base.hpp"

namespace korvel::middleware {

async::Task<std::any> Middleware::process(std::any, Handler) { co_return std::any{}; }

}  // namespace korvel::middleware
