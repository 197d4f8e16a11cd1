// What the interfaces/ai/llm_provider.hpp example leaves to the reader.
#pragma once

korvel::interfaces::ai::LLMProvider& chosen_provider();
