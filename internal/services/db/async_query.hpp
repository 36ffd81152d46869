#pragma once
// A prepared read that never blocks the thread of its event loop (the pool's QueryPreparedAsync).
// Layer only.

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/services/db/pool_impl.hpp"

namespace nookery::db::detail {

// Takes a connection (waiting for one without blocking), sends the statement, prepared on that
// connection the first time, and calls `done` on the loop's thread, never before it returns.
void StartAsyncQuery(std::shared_ptr<PoolImpl> pool, boost::asio::io_context& loop, std::string sql,
                     std::vector<Param> params, Done<Rows> done);

}  // namespace nookery::db::detail
