#pragma once
// The container: the settings, the services and the repositories. The route table reads from it
// the roles each handler is built with (a few handlers still take it whole).
// Built once at start-up and only read afterwards, by all request threads, without locks.

#include "internal/interfaces/auth.hpp"
#include "internal/interfaces/details.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/interfaces/mailer.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/interfaces/search.hpp"

namespace nookery::interfaces {

class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  virtual const Env& GetEnvService() const = 0;
  virtual const Auth& GetAuthService() const = 0;
  virtual const Mailer& GetMailerService() const = 0;
  virtual PlaceRepository& GetPlaceRepository() const = 0;
  virtual ThingRepository& GetThingRepository() const = 0;
  virtual TagRepository& GetTagRepository() const = 0;
  virtual PlaceThingRepository& GetPlaceThingRepository() const = 0;
  virtual PlaceImageRepository& GetPlaceImageRepository() const = 0;
  virtual ThingImageRepository& GetThingImageRepository() const = 0;
  virtual ThingTagRepository& GetThingTagRepository() const = 0;
  virtual UserRepository& GetUserRepository() const = 0;
  virtual ThingNotificationRepository& GetThingNotificationRepository() const = 0;
  virtual FileRepository& GetFileRepository() const = 0;
  virtual FileJournalRepository& GetFileJournalRepository() const = 0;
  virtual SearchRepository& GetSearchRepository() const = 0;
  virtual ThingDetailsRepository& GetThingDetailsRepository() const = 0;
  virtual ReminderDeliveryRepository& GetReminderDeliveryRepository() const = 0;
  // Added since the first release.
  virtual const TokenUsers& GetTokenUsers() const = 0;
  virtual const UnitOfWork& GetUnitOfWork() const = 0;
};

}  // namespace nookery::interfaces
