/*
 * Builds the whole script in the constructor, with a wait on a gate before each part of the
 * payload, and starts the peer last, once the script its thread will play is complete.
 */
#include "tests/support/progress_peer.h"

#include "tests/support/protocol_bytes.h"
#include "update/file_fetch.h"

namespace updater::test {

ProgressPeer::ProgressPeer() : payload_(kPieces * kPieceSize, 'p') {
  GreetAndList(peer_, ListBody({{kName, "1"}}))
      .Expect(Request(kName))
      .Send(protocol::Line(protocol::kPlainFile) +
            Le32(static_cast<std::uint32_t>(payload_.size())))
      .Run([this] { first_piece_.Wait(); })
      .Send(std::string_view(payload_).substr(0, kPieceSize))
      .Run([this] { rest_.Wait(); })
      .Send(std::string_view(payload_).substr(kPieceSize))
      .Expect(kBye)
      .Close();
  peer_.Start();
}

}  // namespace updater::test
