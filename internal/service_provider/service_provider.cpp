/*
 * Wires the parts of the service into one container and hands it out behind a const interface.
 * Init loads the settings and passes them to Build, which makes the parts in order of need: auth
 * and mailer from the settings, then the database pool, then the repositories that share it. An
 * error from the settings, the mailer or the pool ends the build and is returned in place of a
 * container. The getters rely on Build having filled the members, and GetPoolStats casts the
 * interface back to the concrete class to reach the pool.
 */
#include "internal/service_provider/service_provider.hpp"

#include "internal/repositories/repositories.hpp"
#include "internal/services/auth/auth.hpp"
#include "internal/services/auth/token_users.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/mailer/mailer.hpp"

namespace nookery::service_provider {

namespace {

// The roles (and the pool, for its figures), built once by Init and only read afterwards.
class ServiceProvider final : public interfaces::ServiceProvider {
 public:
  std::shared_ptr<const interfaces::Env> env;
  std::shared_ptr<interfaces::Auth> auth;
  std::shared_ptr<interfaces::Mailer> mailer;
  std::shared_ptr<interfaces::PlaceRepository> placeRepository;
  std::shared_ptr<interfaces::ThingRepository> thingRepository;
  std::shared_ptr<interfaces::TagRepository> tagRepository;
  std::shared_ptr<interfaces::PlaceThingRepository> placeThingRepository;
  std::shared_ptr<interfaces::PlaceImageRepository> placeImageRepository;
  std::shared_ptr<interfaces::ThingImageRepository> thingImageRepository;
  std::shared_ptr<interfaces::ThingTagRepository> thingTagRepository;
  std::shared_ptr<interfaces::UserRepository> userRepository;
  std::shared_ptr<interfaces::ThingNotificationRepository> thingNotificationRepository;
  std::shared_ptr<interfaces::FileRepository> fileRepository;
  std::shared_ptr<interfaces::FileJournalRepository> fileJournalRepository;
  std::shared_ptr<interfaces::SearchRepository> searchRepository;
  std::shared_ptr<interfaces::ThingDetailsRepository> thingDetailsRepository;
  std::shared_ptr<interfaces::ReminderDeliveryRepository> reminderDeliveryRepository;
  std::shared_ptr<db::Pool> pool;  // for its figures; the repositories hold it too
  std::shared_ptr<interfaces::TokenUsers> tokenUsers;
  std::shared_ptr<interfaces::UnitOfWork> unitOfWork;

  // The getters dereference without a null check, so a new member needs its line in Build before
  // its getter may be called. The references live only as long as the container. Its constness
  // does not reach through the pointers: a const container still hands out repositories that can
  // be written through.
  const interfaces::Env& GetEnvService() const override { return *env; }
  const interfaces::Auth& GetAuthService() const override { return *auth; }
  const interfaces::Mailer& GetMailerService() const override { return *mailer; }
  interfaces::PlaceRepository& GetPlaceRepository() const override { return *placeRepository; }
  interfaces::ThingRepository& GetThingRepository() const override { return *thingRepository; }
  interfaces::TagRepository& GetTagRepository() const override { return *tagRepository; }
  interfaces::PlaceThingRepository& GetPlaceThingRepository() const override { return *placeThingRepository; }
  interfaces::PlaceImageRepository& GetPlaceImageRepository() const override { return *placeImageRepository; }
  interfaces::ThingImageRepository& GetThingImageRepository() const override { return *thingImageRepository; }
  interfaces::ThingTagRepository& GetThingTagRepository() const override { return *thingTagRepository; }
  interfaces::UserRepository& GetUserRepository() const override { return *userRepository; }
  interfaces::ThingNotificationRepository& GetThingNotificationRepository() const override {
    return *thingNotificationRepository;
  }
  interfaces::FileRepository& GetFileRepository() const override { return *fileRepository; }
  interfaces::FileJournalRepository& GetFileJournalRepository() const override { return *fileJournalRepository; }
  interfaces::SearchRepository& GetSearchRepository() const override { return *searchRepository; }
  interfaces::ThingDetailsRepository& GetThingDetailsRepository() const override { return *thingDetailsRepository; }
  interfaces::ReminderDeliveryRepository& GetReminderDeliveryRepository() const override {
    return *reminderDeliveryRepository;
  }
  const interfaces::TokenUsers& GetTokenUsers() const override { return *tokenUsers; }
  const interfaces::UnitOfWork& GetUnitOfWork() const override { return *unitOfWork; }
};

}  // namespace

// `env` must not be null, since it is dereferenced for the mailer, the pool and the file store.
// The container is shared with nobody until the last line, so an early return simply drops what
// was built so far.
Result<std::shared_ptr<const interfaces::ServiceProvider>> Build(std::shared_ptr<const interfaces::Env> env) {
  auto container = std::make_shared<ServiceProvider>();
  container->env = env;
  container->auth = services::auth::Init(env);
  // Comes before the pool, so an error here ends the build before a database connection is tried.
  auto mailer = services::mailer::Init(*env);
  if (!mailer) return std::unexpected(mailer.error());
  container->mailer = *mailer;

  auto pool = nookery::db::Init(*env);
  if (!pool) return std::unexpected(pool.error());
  // Each repository below gets a copy of this one pointer, so they all draw on the same
  // connections and the pool lives until its last holder is gone.
  std::shared_ptr<nookery::db::Pool> db = *pool;
  container->pool = db;

  using namespace repositories;
  container->placeRepository = std::make_shared<PlaceRepository>(db);
  container->thingRepository = std::make_shared<ThingRepository>(db);
  container->tagRepository = std::make_shared<TagRepository>(db);
  container->placeThingRepository = std::make_shared<PlaceThingRepository>(db);
  container->placeImageRepository = std::make_shared<PlaceImageRepository>(db);
  container->thingImageRepository = std::make_shared<ThingImageRepository>(db);
  container->thingTagRepository = std::make_shared<ThingTagRepository>(db);
  container->userRepository = std::make_shared<UserRepository>(db);
  // Needs userRepository, so it must stay below it. Cached users belong to the instance, and
  // Forget clears only the instance it is called on, so the guard and the code that changes users
  // have to share this one.
  container->tokenUsers = std::make_shared<services::auth::TokenUsers>(container->userRepository);
  container->thingNotificationRepository = std::make_shared<ThingNotificationRepository>(db);
  // Works on a directory taken from the settings, not on the pool like its neighbours.
  container->fileRepository = std::make_shared<FileRepository>(WebDirectory(*env));
  container->fileJournalRepository = std::make_shared<FileJournalRepository>(db);
  container->searchRepository = std::make_shared<SearchRepository>(db);
  container->thingDetailsRepository = std::make_shared<ThingDetailsRepository>(db);
  container->reminderDeliveryRepository = std::make_shared<ReminderDeliveryRepository>(db);
  container->unitOfWork = std::make_shared<UnitOfWork>(db);
  return std::shared_ptr<const interfaces::ServiceProvider>(std::move(container));
}

std::optional<db::Pool::Stats> GetPoolStats(const interfaces::ServiceProvider& container) {
  const auto* own = dynamic_cast<const ServiceProvider*>(&container);
  // The pointer form of dynamic_cast gives null for a container of another class instead of
  // throwing, so such a container yields no figures, as does one without a pool.
  if (own == nullptr || !own->pool) return std::nullopt;
  return own->pool->GetStats();
}

Result<std::shared_ptr<const interfaces::ServiceProvider>> Init(const services::env::CommandLine& command_line) {
  auto env = services::env::Init(command_line);
  if (!env) return std::unexpected(env.error());
  return Build(*env);
}

}  // namespace nookery::service_provider
