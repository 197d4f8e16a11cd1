// What the infrastructure/web/fetcher.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/infrastructure/web/cache.hpp"

inline std::shared_ptr<korvel::infrastructure::web::WebCache> shared_cache;
void use(const korvel::Value& text);
