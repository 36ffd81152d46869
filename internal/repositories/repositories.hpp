#pragma once
// The persistence layer: one repository per table over the shared pool, and the file store.
//
//   place_repository.hpp         PlaceRepository, PlaceThingRepository
//   thing_repository.hpp         ThingRepository (search, direct and subtree listings)
//   tag_repository.hpp           TagRepository, ThingTagRepository
//   image_repository.hpp         PlaceImageRepository, ThingImageRepository
//   notification_repository.hpp  ThingNotificationRepository
//   user_repository.hpp          UserRepository
//   file_repository.hpp          FileRepository (files below the web directory)
//   search_repository.hpp        SearchRepository (things, places and tags by any word)
//   details_repository.hpp       ThingDetailsRepository, ReminderDeliveryRepository
//   file_journal_repository.hpp  FileJournalRepository (files to remove, finished after a crash)
//   unit_of_work.hpp             UnitOfWork (one transaction for writes to several tables)
//
// Each repository holds only the pool; statement texts are constants beside it and every value
// is a bound parameter.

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
