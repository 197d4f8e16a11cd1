// What the interfaces/ai/knowledge.hpp example leaves to the reader: an instance of its class.
#pragma once

#include "korvel/interfaces/ai/knowledge.hpp"

extern korvel::interfaces::ai::KnowledgeProvider& faq;
