/*
 * Supplies what the application asks of its service provider, so tests can build and call it in
 * memory. The test writes its settings into the public fields of env and reads the outcome from
 * mailer; the getters hand out references to those same members, so the container has to outlive
 * whatever uses them. The repositories are real classes over a null pool: they satisfy
 * construction but are not meant to be called. MakeRequest builds the requests that go into such
 * an application.
 */
#pragma once
// A container for driving the application without a database: settings chosen by the test and
// a mailer that records what it was asked to send.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/repositories/repositories.hpp"

namespace nookery::server::testing {

// The string getters return references to the fields, so a value changed later is seen by the next
// call, though not by code that has already copied it.
struct FakeEnv : interfaces::Env {
  std::string app_port, db_host, db_port, db_name, db_user, db_password;
  // The key has a value because the tests sign their tokens with this field and the guard must
  // accept them. The other settings start empty, which for CORS means any origin.
  std::string cors_origins, cors_methods, jwt_key = "test-key", basic_user, basic_password;
  // With errors_email empty no alert is mailed, so a test that expects mail has to set it.
  std::string smtp_host, smtp_port, smtp_user, smtp_password, errors_email;

  const std::string& GetAppPort() const override { return app_port; }
  const std::string& GetDBHost() const override { return db_host; }
  const std::string& GetDBPort() const override { return db_port; }
  const std::string& GetDBName() const override { return db_name; }
  const std::string& GetDBUser() const override { return db_user; }
  const std::string& GetDBPassword() const override { return db_password; }
  // The four pool settings can be plain zeros, as no pool is opened from this container.
  int64_t GetDBMaxOpenConns() const override { return 0; }
  int64_t GetDBMaxIdleConns() const override { return 0; }
  int64_t GetDBMaxConnLifetime() const override { return 0; }
  int64_t GetDBMaxIdleConnLifetime() const override { return 0; }
  const std::string& GetCORSAllowOrigins() const override { return cors_origins; }
  const std::string& GetCORSAllowMethods() const override { return cors_methods; }
  const std::string& GetJWTSecretKey() const override { return jwt_key; }
  int64_t GetJWTLifetime() const override { return 3600; }
  const std::string& GetBasicAuthUser() const override { return basic_user; }
  const std::string& GetBasicAuthPassword() const override { return basic_password; }
  const std::string& GetSMTPHost() const override { return smtp_host; }
  const std::string& GetSMTPPort() const override { return smtp_port; }
  const std::string& GetSMTPUser() const override { return smtp_user; }
  const std::string& GetSMTPPassword() const override { return smtp_password; }
  const std::string& GetErrorsEmail() const override { return errors_email; }
};

// Owns its strings, because Send receives views that need not outlive the call.
struct SentMail {
  std::string to, subject, body;
};

struct RecordingMailer : interfaces::Mailer {
  // Send is const in the interface, so the mutex and the record have to be mutable for it to write
  // to them. The lock is needed because alert mails are sent in the background, away from the
  // test's own thread.
  mutable std::mutex mutex;
  mutable std::vector<SentMail> sent;
  std::optional<std::string> fail_with;  // the send fails with this text

  MaybeError Send(std::string_view to, std::string_view subject, std::string_view body) const override {
    std::lock_guard lock(mutex);
    // Recorded before the failure check, so a test can count attempts that were refused too.
    sent.push_back({std::string(to), std::string(subject), std::string(body)});
    if (fail_with) return Error(*fail_with);
    return std::nullopt;
  }
};

// Hashes and tokens come back as empty strings without an error, and no password is ever correct.
// A login against this container therefore cannot succeed, and tests that need a token make their
// own.
struct NoAuth : interfaces::Auth {
  Result<std::string> GeneratePasswordHash(std::string_view) const override { return std::string(); }
  Result<std::string> GenerateToken(const models::User&) const override { return std::string(); }
  bool IsCorrectPassword(std::string_view, std::string_view) const override { return false; }
};

// Tokens of these tests name no user id, so the guard never asks; handlers are built with it but
// never called.
struct NoTokenUsers : interfaces::TokenUsers {
  Result<std::optional<bool>> Stands(int64_t, std::optional<std::string_view>, std::optional<int64_t>,
                                     bool) const override {
    // Ends the test run at once, so a guard that starts asking about users is noticed instead of
    // getting a made-up answer.
    std::abort();
  }
  void Forget(int64_t) const override { std::abort(); }
};

// The members are public so that a test can set them up and inspect them directly. The application
// receives the container as a shared_ptr, and the tests keep one of their own to read the mailer
// afterwards.
class FakeContainer : public interfaces::ServiceProvider {
 public:
  FakeEnv env;
  RecordingMailer mailer;
  NoAuth auth;

  const interfaces::Env& GetEnvService() const override { return env; }
  const interfaces::Auth& GetAuthService() const override { return auth; }
  const interfaces::Mailer& GetMailerService() const override { return mailer; }
  // Handlers are built with their repositories once, at start-up, but the application never
  // reaches one: these hold no pool, so a call would fail loudly.
  std::shared_ptr<db::Pool> no_pool;
  // Members are initialised in the order they are declared, so no_pool has to stay above the
  // repositories that take it. They are mutable because the const getters return non-const
  // references to them.
  mutable repositories::PlaceRepository places{no_pool};
  mutable repositories::ThingRepository things{no_pool};
  mutable repositories::TagRepository tags{no_pool};
  mutable repositories::PlaceThingRepository place_things{no_pool};
  mutable repositories::PlaceImageRepository place_images{no_pool};
  mutable repositories::ThingImageRepository thing_images{no_pool};
  mutable repositories::ThingTagRepository thing_tags{no_pool};
  mutable repositories::UserRepository users{no_pool};
  mutable repositories::ThingNotificationRepository reminders{no_pool};
  mutable repositories::ThingDetailsRepository details{no_pool};
  mutable repositories::ReminderDeliveryRepository deliveries{no_pool};
  // Takes no pool, unlike its neighbours.
  mutable repositories::FileRepository files;
  mutable repositories::SearchRepository search{no_pool};
  mutable repositories::FileJournalRepository journal{no_pool};
  // Not mutable, since its getter returns a const reference.
  repositories::UnitOfWork work{no_pool};

  interfaces::PlaceRepository& GetPlaceRepository() const override { return places; }
  interfaces::ThingRepository& GetThingRepository() const override { return things; }
  interfaces::TagRepository& GetTagRepository() const override { return tags; }
  interfaces::PlaceThingRepository& GetPlaceThingRepository() const override { return place_things; }
  interfaces::PlaceImageRepository& GetPlaceImageRepository() const override { return place_images; }
  interfaces::ThingImageRepository& GetThingImageRepository() const override { return thing_images; }
  interfaces::ThingTagRepository& GetThingTagRepository() const override { return thing_tags; }
  interfaces::UserRepository& GetUserRepository() const override { return users; }
  NoTokenUsers token_users;
  const interfaces::TokenUsers& GetTokenUsers() const override { return token_users; }
  interfaces::ThingNotificationRepository& GetThingNotificationRepository() const override {
    return reminders;
  }
  interfaces::ThingDetailsRepository& GetThingDetailsRepository() const override { return details; }
  interfaces::ReminderDeliveryRepository& GetReminderDeliveryRepository() const override {
    return deliveries;
  }
  interfaces::FileRepository& GetFileRepository() const override { return files; }
  interfaces::SearchRepository& GetSearchRepository() const override { return search; }
  interfaces::FileJournalRepository& GetFileJournalRepository() const override { return journal; }
  const interfaces::UnitOfWork& GetUnitOfWork() const override { return work; }
};

// A request as the transport hands it over.
inline http::Request MakeRequest(std::string method, std::string target,
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  // Copied, not moved, because target is still searched and split below.
  r.target = target;
  size_t q = target.find('?');
  // Without a question mark q is npos and substr takes the whole target. "/a?x=1" gives the path
  // "/a" and the query "x=1", and "/a?" leaves the query empty. Nothing is percent-decoded here.
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  for (auto& [name, value] : headers) r.headers.Add(name, value);
  return r;
}

}  // namespace nookery::server::testing
