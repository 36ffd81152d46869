#pragma once
// Reads that answer later: started on an I/O thread's event loop, they wait for the database
// without blocking that thread, and their answer comes back on it.

#include <functional>

#include "internal/core/error.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace nookery::db {

// The event loop a read runs on. Null (a worker thread, a test): the read blocks, and its answer
// is given before the call returns.
using Loop = boost::asio::io_context*;

// Takes an answer; called once, on the thread of the loop the read was started on.
template <typename T>
using Done = std::move_only_function<void(Result<T>)>;

}  // namespace nookery::db
