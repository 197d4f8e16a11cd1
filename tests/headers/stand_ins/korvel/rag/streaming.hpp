// What the rag/streaming.hpp example leaves to the reader: an orchestrator and a display.
#pragma once

#include <string>
#include <vector>

#include <korvel/rag/orchestrator.hpp>

extern korvel::rag::RAGOrchestrator orchestrator;
inline void print(const std::string&) {}
inline void show_sources(const std::vector<korvel::rag::CandidatePtr>&) {}
