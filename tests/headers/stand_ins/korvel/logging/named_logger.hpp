// What the logging/named_logger.hpp example leaves to the reader. It is written for a build
// without a DEBUG macro, as most are: a consumer's -DDEBUG would rewrite `Level::DEBUG`.
#pragma once

#undef DEBUG
