/*
 * Builds release ids from a counter and a UTC time, and reads the time back out of them.
 */
#include "server/store/release_id.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace updater::server {

bool IsReleaseId(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

std::string NextReleaseId(const std::optional<std::string>& previous, std::int64_t unix_time) {
  unsigned long long sequence = 1;
  if (previous) {
    unsigned long long last = 0;
    // Parsing stops at the first character that is no digit: "000012-20261215T201500Z" gives 12,
    // so the next is 13. Without leading digits the sequence stays 1.
    const auto [end, error] =
        std::from_chars(previous->data(), previous->data() + previous->size(), last);
    if (error == std::errc() && end != previous->data()) sequence = last + 1;
  }
  const std::time_t time = static_cast<std::time_t>(unix_time);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char id[64];
  // Zero padding to six digits makes text order match number order up to 999999.
  std::snprintf(id, sizeof id, "%06llu-%04d%02d%02dT%02d%02d%02dZ", sequence, parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return id;
}

std::optional<std::int64_t> ReleaseTime(std::string_view id) {
  const auto dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::tm parts{};
  const std::string stamp(id.substr(dash + 1));
  if (std::sscanf(stamp.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
    return std::nullopt;
  }
  // Back to what tm holds: 2026 becomes 126, and December 11.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm takes the fields as UTC, matching gmtime_r above; mktime would shift them by the local
  // zone.
  return static_cast<std::int64_t>(::timegm(&parts));
}

}  // namespace updater::server
