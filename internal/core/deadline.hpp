#pragma once
// A note, per thread, that a wait of the request being served ran out of its time (a pooled
// connection that never came free, a statement the database did not finish). Handlers turn such
// failures into errors of their own; the application reads the note and answers 503 instead, so
// that a client can tell "try again" from a fault.

namespace nookery {

// Called where a bounded wait gives up.
void NoteDeadlineExceeded();
// Whether a wait gave up on this thread since the last Clear.
bool DeadlineExceeded();
// Called as a request begins to be served on a thread.
void ClearDeadlineNote();

}  // namespace nookery
