#pragma once
//   GET /api/v1/backup   GetBackupHandler   the archive nookery-admin backup writes, as a download
//
// The archive is made in var/backups beside the operator's own and sent from the file in pieces,
// never held in memory; its name is removed before sending starts, so it is not kept and not
// counted among the kept backups.

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::api::v1::backup {

// The archive holds the files below the file store's web directory.
http::Handler GetBackupHandler(const interfaces::Env& env, const interfaces::FileRepository& files);

}  // namespace nookery::api::v1::backup
