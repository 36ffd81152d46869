#pragma once
// The database layer over libpq, by file:
//
//   internal/db/rows.hpp         Param (bound values), Rows and Row (read by column position),
//                                Scanner, ReadList, ReadOne, ReadId (rows into records)
//   internal/db/transaction.hpp  Transaction and IsolationLevel, the types the repositories' roles name
//   pool.hpp          Pool, PoolSettings, OpenPool; Exec, ExecPrepared, ExecWrite (a statement on
//                     the caller's transaction, else on the pool)
//   conninfo.hpp      connection strings
//   probe.hpp         the health check's own connection
//   env_settings.hpp  PoolSettings from the DB_* settings (library nookery_db_env)
//
// Inside: connection.* (one connection's round trips with deadlines, prepared statements),
// cleaner.cpp (closing connections past their lifetime), pool.cpp; internal/db/encoding.* (values
// as the server writes and reads them).

#include "internal/services/db/conninfo.hpp"
#include "internal/services/db/pool.hpp"
#include "internal/db/rows.hpp"
#include "internal/db/transaction.hpp"
