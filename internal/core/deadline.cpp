/*
 * Holds one flag per thread, so clearing, waiting and reading must share a thread.
 */
#include "internal/core/deadline.hpp"

namespace nookery {

namespace {
thread_local bool deadline_exceeded = false;
}  // namespace

void NoteDeadlineExceeded() { deadline_exceeded = true; }
bool DeadlineExceeded() { return deadline_exceeded; }
void ClearDeadlineNote() { deadline_exceeded = false; }

}  // namespace nookery
