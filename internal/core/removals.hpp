#pragma once
// A process-wide count of files removed from the web directory. Whatever keeps copies of files
// in memory (the static-file cache) notes the count when it reads a file and treats the copy as
// stale once the count has moved on, so a deleted photo is not served again by this process.

#include <cstdint>

namespace nookery {

uint64_t FileRemovalCount();
// Called after a file below the web directory has been removed.
void NoteFileRemoved();

}  // namespace nookery
