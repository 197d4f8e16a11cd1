// What the infrastructure/web/playwright.hpp example leaves to the reader.
#pragma once

#include <memory>

#include "korvel/host/value.hpp"
#include "korvel/infrastructure/web/cache.hpp"

inline std::shared_ptr<korvel::infrastructure::web::WebCache> shared_cache;
inline korvel::Value cookies;
void use(const korvel::Value& title, const korvel::Value& text);
