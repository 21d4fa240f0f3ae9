/*
 * Turns the codes for how a connection ended, or why one was refused, into fixed text. EndingText
 * gives phrases for a person to read, while EndingLabel and RefusalLabel give short lower-case
 * words joined by underscores. The functions share no state and return views of string literals,
 * so a result stays valid for the whole run and needs no copy.
 */
#include "server/serve_stats.h"

namespace updater::server {

std::string_view EndingText(Ending ending) {
  switch (ending) {
    case Ending::Bye:
      return "bye";
    case Ending::ClientClosed:
      return "client closed the connection";
    case Ending::IdleTimeout:
      return "idle timeout";
    case Ending::BadRequest:
      return "bad request";
    case Ending::UnknownName:
      return "asked for a name not in the release";
    case Ending::LineTooLong:
      return "line too long";
    case Ending::TooManyRequests:
      return "more requests than a dialogue has";
    case Ending::SendFailed:
      return "send failed";
    case Ending::StoreDamaged:
      return "store damaged: payload missing or of another size";
    case Ending::NoDescriptor:
      return "no descriptor left to open the payload";
    case Ending::ServerStopped:
      return "server stopped";
    // With no default in the switch, a compiler that warns about unhandled enumerators can point
    // out an ending added without a text.
    case Ending::kCount:
      break;
  }
  // Reached for kCount or a value outside the enumerators; without it the function would run off
  // its end.
  return "?";
}

// Switches over the same endings as EndingText, so a new ending needs a case in both: StoreDamaged
// is "store_damaged" here and a whole phrase there.
std::string_view EndingLabel(Ending ending) {
  switch (ending) {
    case Ending::Bye:
      return "bye";
    case Ending::ClientClosed:
      return "client_closed";
    case Ending::IdleTimeout:
      return "idle_timeout";
    case Ending::BadRequest:
      return "bad_request";
    case Ending::UnknownName:
      return "unknown_name";
    case Ending::LineTooLong:
      return "line_too_long";
    case Ending::TooManyRequests:
      return "too_many_requests";
    case Ending::SendFailed:
      return "send_failed";
    case Ending::StoreDamaged:
      return "store_damaged";
    case Ending::NoDescriptor:
      return "no_descriptor";
    case Ending::ServerStopped:
      return "server_stopped";
    case Ending::kCount:
      break;
  }
  return "unknown";
}

std::string_view RefusalLabel(Refusal refusal) {
  switch (refusal) {
    case Refusal::MaxConnections:
      return "max_connections";
    case Refusal::MaxPerAddress:
      return "max_per_address";
    case Refusal::Stopping:
      return "stopping";
    case Refusal::kCount:
      break;
  }
  return "unknown";
}

}  // namespace updater::server
