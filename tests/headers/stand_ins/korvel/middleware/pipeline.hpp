// What the middleware/pipeline.hpp example leaves to the reader.
#pragma once

#include <any>

#include "korvel/async/task.hpp"
#include "korvel/middleware/base.hpp"

struct Timing : korvel::middleware::Middleware {
  korvel::async::Task<std::any> process(std::any request,
                                        korvel::middleware::Handler handler) override;
};
inline std::any request;
korvel::async::Task<std::any> run(std::any request);
