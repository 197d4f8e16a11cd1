// What the embedding/base.hpp example leaves to the reader: an embedder to use.
#pragma once

#include "korvel/embedding/tfidf.hpp"
