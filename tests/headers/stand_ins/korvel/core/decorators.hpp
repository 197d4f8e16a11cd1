// What the core/decorators.hpp example leaves to the reader: its own classes and event type.
#pragma once

struct Database {};
struct SqliteDatabase : Database {};
struct AuditPlugin {};
struct Event {};
void record_start(const Event& event);
