#pragma once
// The persistence layer: one repository per table over the shared pool, and the file store.
//
//   place_repository.hpp         placeRepository, placeThingRepository
//   thing_repository.hpp         thingRepository (search, direct and subtree listings)
//   tag_repository.hpp           tagRepository, thingTagRepository
//   image_repository.hpp         placeImageRepository, thingImageRepository
//   notification_repository.hpp  thingNotificationRepository
//   user_repository.hpp          userRepository
//   file_repository.hpp          fileRepository (files below the web directory)
//   search_repository.hpp        searchRepository (things, places and tags by any word)
//   details_repository.hpp       thingDetailsRepository, reminderDeliveryRepository
//   file_journal_repository.hpp  fileJournalRepository (files to remove, finished after a crash)
//   unit_of_work.hpp             UnitOfWork (one transaction for writes to several tables)
//   common.hpp                   IsDuplicateKeyError, IsFKViolationError
//
// Each repository holds only the pool; statement texts are constants beside it and every value
// is a bound parameter.

#include "internal/repositories/common.hpp"
#include "internal/repositories/details_repository.hpp"
#include "internal/repositories/file_journal_repository.hpp"
#include "internal/repositories/file_repository.hpp"
#include "internal/repositories/image_repository.hpp"
#include "internal/repositories/notification_repository.hpp"
#include "internal/repositories/place_repository.hpp"
#include "internal/repositories/search_repository.hpp"
#include "internal/repositories/tag_repository.hpp"
#include "internal/repositories/thing_repository.hpp"
#include "internal/repositories/unit_of_work.hpp"
#include "internal/repositories/user_repository.hpp"
