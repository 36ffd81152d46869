#pragma once
// The migrations run inside a transaction someone else holds: the restore builds the schema at an
// archive's version, loads the data, then brings it up to this build's, all in one transaction.

#include <libpq-fe.h>

#include "internal/core/error.hpp"

namespace nookery::services::migrations {

// Runs the known migrations with a version in (after, up_to] on `conn`, in the transaction open
// there and in the schema its search_path creates in, recording each in schema_migrations (made
// when missing). A failure leaves the transaction failed; the caller rolls it back.
MaybeError ApplyWithin(PGconn* conn, int after, int up_to);

}  // namespace nookery::services::migrations
