#pragma once
// A point in time together with the zone in which its wall-clock time is read.
//
// Stored dates come back from the database as instants in UTC; the response mappings read them in
// the caller's named zone, and reminder dates keep the fixed offset the client wrote.
// Moving an instant never changes the point in time, only how it reads.

#include <chrono>
#include <cstdint>

namespace date {
class time_zone;
}

namespace nookery {

using SysMicros = std::chrono::sys_time<std::chrono::microseconds>;

class Instant {
 public:
  Instant() = default;
  // The instant in UTC.
  explicit Instant(SysMicros utc) : utc_(utc) {}

  static Instant WithFixedOffset(SysMicros utc, std::chrono::seconds offset) {
    Instant i(utc);
    i.fixed_offset_ = offset;
    return i;
  }

  // The same point in time, read in the named zone (a zone of the IANA database).
  Instant In(const date::time_zone* zone) const {
    Instant i(utc_);
    i.zone_ = zone;
    return i;
  }

  SysMicros utc() const { return utc_; }
  const date::time_zone* zone() const { return zone_; }

  // Offset from UTC of the wall-clock time at this instant, daylight saving included.
  std::chrono::seconds Offset() const;
  // The wall-clock time in the instant's zone, as a time point counted like UTC.
  SysMicros WallClock() const { return utc_ + Offset(); }

  friend bool operator==(const Instant& a, const Instant& b) { return a.utc_ == b.utc_; }

 private:
  SysMicros utc_{};
  const date::time_zone* zone_ = nullptr;  // null: fixed offset below
  std::chrono::seconds fixed_offset_{0};
};

}  // namespace nookery
