/*
 * Keeps two flags per thread, needing no lock; once set, each stays set until ClearDeadlineNote,
 * so a skipped clear would carry into the next request.
 */
#include "internal/core/deadline.hpp"

namespace nookery {

namespace {
thread_local bool deadline_exceeded = false;
thread_local bool database_unavailable = false;
}  // namespace

void NoteDeadlineExceeded() { deadline_exceeded = true; }
bool DeadlineExceeded() { return deadline_exceeded; }
void NoteDatabaseUnavailable() { database_unavailable = true; }
bool DatabaseUnavailable() { return database_unavailable; }
void ClearDeadlineNote() {
  deadline_exceeded = false;
  database_unavailable = false;
}

}  // namespace nookery
