#pragma once
//   GET /api/v1/backup   GetBackupHandler   the archive nookery-admin backup writes, as a download
//
// The archive is made in var/backups beside the operator's own and sent from the file in pieces,
// never held in memory; its name is removed before sending starts, so it is not kept and not
// counted among the kept backups.

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/env.hpp"

namespace nookery::api::v1::backup {

http::Handler GetBackupHandler(const interfaces::Env& env);

}  // namespace nookery::api::v1::backup
