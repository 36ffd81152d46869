#pragma once
// The database layer over libpq, by file:
//
//   rows.hpp          Param (bound values), Rows and Row (results read by column position)
//   transaction.hpp   Transaction and IsolationLevel, the only types the repositories' roles name
//   pool.hpp          Pool, PoolSettings, OpenPool
//   conninfo.hpp      connection strings
//   probe.hpp         the health check's own connection
//   env_settings.hpp  PoolSettings from the DB_* settings (library nookery_db_env)
//
// Inside: connection.* (one connection's round trips with deadlines, prepared statements),
// encoding.* (values as the server writes and reads them), cleaner.cpp (closing connections
// past their lifetime), pool.cpp.

#include "internal/services/db/conninfo.hpp"
#include "internal/services/db/pool.hpp"
#include "internal/services/db/rows.hpp"
#include "internal/services/db/transaction.hpp"
