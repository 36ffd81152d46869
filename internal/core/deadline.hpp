#pragma once
// A note, per thread, that a wait of the request being served ran out of its time (a pooled
// connection that never came free, a statement the database did not finish), or that the
// database was away (refused, lost, shutting down). Handlers turn such failures into errors of
// their own; the application reads the note and answers 503 instead, so that a client can tell
// "try again" from a fault.

namespace nookery {

// Called where a bounded wait gives up.
void NoteDeadlineExceeded();
// Whether a wait gave up on this thread since the last Clear.
bool DeadlineExceeded();
// Called where a database call ends because the database is away.
void NoteDatabaseUnavailable();
// Whether one did on this thread since the last Clear.
bool DatabaseUnavailable();
// Called as a request begins to be served on a thread; clears both notes.
void ClearDeadlineNote();

}  // namespace nookery
