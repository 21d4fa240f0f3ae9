// A scripted peer for the windows' progress tests: it lists one file and sends it plain in
// kPieces of the fetch's own piece size (update/file_fetch.h), so that the progress a window
// shows moves one known step at a time. It holds after the size (nothing in yet) until the test
// calls SendFirstPiece, and after the first piece (a quarter in) until it calls SendTheRest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/gate.h"
#include "tests/support/script_peer.h"

namespace updater::test {

class ProgressPeer {
 public:
  static constexpr std::size_t kPieces = 4;
  static constexpr char kName[] = "big.bin";

  // Started, listening on the port Port() gives.
  ProgressPeer();

  std::uint16_t Port() const { return peer_.Port(); }
  // The file's bytes, as the game folder must hold them at the end.
  const std::string& Payload() const { return payload_; }

  void SendFirstPiece() { first_piece_.Open(); }
  void SendTheRest() { rest_.Open(); }

 private:
  const std::string payload_;
  ScriptPeer peer_;
  // Declared after the peer, so gone (opened) before it: the peer can end its script.
  Gate first_piece_;
  Gate rest_;
};

}  // namespace updater::test
