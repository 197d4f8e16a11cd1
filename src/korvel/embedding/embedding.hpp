// The embedding package: the `EmbeddingProvider` interface and the embedders behind it.
//
//   #include "korvel/embedding/embedding.hpp"
//   auto embedder = std::make_shared<korvel::embedding::TFIDFEmbedding>(128);
#pragma once

#include "korvel/embedding/base.hpp"
#include "korvel/embedding/gemini.hpp"
#include "korvel/embedding/openai.hpp"
#include "korvel/embedding/sentence_transformer.hpp"
#include "korvel/embedding/tfidf.hpp"
