// Raw storage for the maps' entries and index slots. Buffers of 2 MiB or more are advised onto
// large pages where the system offers them: a look-up in a large map touches two random places
// (its index slot and its entry), and with small pages each of them also misses the processor's
// address cache. The test for that advice lives in the .cpp, away from installed headers.
#pragma once

#include <cstddef>

namespace korvel::host::internal {

void* allocate_buffer(std::size_t bytes);
void release_buffer(void* memory, std::size_t bytes) noexcept;

}  // namespace korvel::host::internal
