#pragma once
// Reads started on one loop in the same turn of it go to the database together: on one connection
// in pipeline mode, sent with one write and mostly answered with one read. Each read on its own
// costs a send that wakes the server and a wake-up of the loop for its answer; under load these
// were most of the service's time for a one-row answer. Layer only (the pool's QueryPreparedAsync).
//
// Only statements whose answers have been at most one row on this loop are batched: a read waits
// in the server for those before it in its batch, which is nothing beside a one-row lookup's
// round trip but would add up for lists. Everything else, a read started off the loop's thread,
// and a turn with one read go alone (async_query), as do reads a batch could not answer: those
// behind one that failed in the pipeline, or on a connection lost under the batch.

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/services/db/pool_impl.hpp"

namespace nookery::db::detail {

// Calls `done` on the loop's thread, never before it returns.
void QueueRead(std::shared_ptr<PoolImpl> pool, boost::asio::io_context& loop, std::string sql,
               std::vector<Param> params, Done<Rows> done);

}  // namespace nookery::db::detail
