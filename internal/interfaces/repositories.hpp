#pragma once
// Role interfaces of the repositories and the file store.
// (Operations are added with the persistence layer.)

namespace nookery::interfaces {

class PlaceRepository {
 public:
  virtual ~PlaceRepository() = default;
};
class ThingRepository {
 public:
  virtual ~ThingRepository() = default;
};
class TagRepository {
 public:
  virtual ~TagRepository() = default;
};
class PlaceThingRepository {
 public:
  virtual ~PlaceThingRepository() = default;
};
class PlaceImageRepository {
 public:
  virtual ~PlaceImageRepository() = default;
};
class ThingImageRepository {
 public:
  virtual ~ThingImageRepository() = default;
};
class ThingTagRepository {
 public:
  virtual ~ThingTagRepository() = default;
};
class UserRepository {
 public:
  virtual ~UserRepository() = default;
};
class ThingNotificationRepository {
 public:
  virtual ~ThingNotificationRepository() = default;
};
class FileRepository {
 public:
  virtual ~FileRepository() = default;
};

}  // namespace nookery::interfaces
