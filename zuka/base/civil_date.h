#pragma once
// Seconds since 1970-01-01 UTC to the civil date and time of day, proleptic
// Gregorian (H. Hinnant's algorithm), with integer arithmetic only: no
// platform time function, no locale, so that the record's timestamp and a
// signal handler's dump name both take it.

#include <cstdint>

namespace zuka {

/// A UTC date and time of day; year may be below 1 (0 is 1 BC).
struct CivilTime {
  int year;
  unsigned month, day, hour, minute, second;
};

/// The civil date and time of day `seconds` after 1970-01-01T00:00:00Z (before it when
/// negative).  Async-signal-safe.
constexpr CivilTime CivilFromSeconds(std::int64_t seconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  // An era is 400 years; the algorithm counts from 0000-03-01, 719468 days before 1970.
  constexpr std::int64_t kDaysPerEra = 146097;
  constexpr std::int64_t kYearsPerEra = 400;
  constexpr std::int64_t kDaysFromMarch0000 = 719468;
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t secondOfDay = seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  days += kDaysFromMarch0000;
  const std::int64_t era = (days >= 0 ? days : days - (kDaysPerEra - 1)) / kDaysPerEra;
  const auto dayOfEra = static_cast<unsigned>(days - era * kDaysPerEra);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  CivilTime civil{};
  civil.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  civil.month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  civil.year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * kYearsPerEra +
                                (civil.month <= 2));
  const auto second = static_cast<unsigned>(secondOfDay);
  civil.hour = second / 3600;
  civil.minute = second / 60 % 60;
  civil.second = second % 60;
  return civil;
}

}  // namespace zuka
