/*
 * Gives the endings, refusals and rate caps their fixed names for logs and metrics. Each function
 * uses the enum's value as an index into a constant table, so a table's rows must stand in the
 * order of its enum. The views returned point to string literals and stay valid throughout the
 * program.
 */
#include "server/serve/serve_stats.h"

#include <array>

namespace updater::server {
namespace {

// Each ending's log text and metrics label, in the order of the enum.
struct EndingNames {
  std::string_view text;
  std::string_view label;
};
// Too many rows do not compile, and a missing one trips the assertion below; rows in the wrong
// order pass both checks.
constexpr std::array<EndingNames, static_cast<std::size_t>(Ending::kCount)> kEndings = {{
    {"bye", "bye"},
    {"client closed the connection", "client_closed"},
    {"idle timeout", "idle_timeout"},
    {"request line not whole in time", "line_timeout"},
    {"too slow: fewer bytes than the rate floor", "too_slow"},
    {"bad request", "bad_request"},
    {"asked for a name not in the release", "unknown_name"},
    {"line too long", "line_too_long"},
    {"more requests than a dialogue has", "too_many_requests"},
    {"send failed", "send_failed"},
    {"store damaged: payload missing or of another size", "store_damaged"},
    {"no descriptor left to open the payload", "no_descriptor"},
    {"server stopped", "server_stopped"},
    {"refused: draining", "draining"},
    {"no PROXY header from the balancer", "proxy_header_missing"},
    {"bad PROXY header", "bad_proxy_header"},
}};
// A new ending without its names would leave the last entry empty.
static_assert(!kEndings.back().text.empty() && !kEndings.back().label.empty());

constexpr std::array<std::string_view, static_cast<std::size_t>(Refusal::kCount)> kRefusals = {
    "max_connections", "max_per_address", "stopping", "max_per_network"};
static_assert(!kRefusals.back().empty());

// The enum's order, which is not the order in which SendPacer chains the budgets (connection,
// address, server).
constexpr std::array<std::string_view, static_cast<std::size_t>(RateCap::kCount)> kRateCaps = {
    "connection", "server", "address"};
static_assert(!kRateCaps.back().empty());

}  // namespace

// A value past the table, such as kCount, makes at() throw std::out_of_range instead of reading
// beyond the end.
std::string_view EndingText(Ending ending) {
  return kEndings.at(static_cast<std::size_t>(ending)).text;
}

std::string_view EndingLabel(Ending ending) {
  return kEndings.at(static_cast<std::size_t>(ending)).label;
}

std::string_view RefusalLabel(Refusal refusal) {
  return kRefusals.at(static_cast<std::size_t>(refusal));
}

std::string_view RateCapLabel(RateCap cap) {
  return kRateCaps.at(static_cast<std::size_t>(cap));
}

}  // namespace updater::server
