// Unpacking of a packed file payload: one zlib stream (RFC 1950) that holds the whole file.
#pragma once

#include <zlib.h>

#include "common/memory_stream.h"

namespace updater {

// Replaces the packed bytes in `stream` by the unpacked file. Returns false, with the stream
// unchanged, when the bytes are not one whole, intact zlib stream (bytes after its end are
// ignored). Throws std::bad_alloc, with the stream unchanged and no buffer held, when memory for
// the output runs out.
//
// The output capacity starts at twice the packed length and doubles each time the output does not
// fit; each attempt unpacks from the start.
bool UnpackStream(MemoryStream& stream);

// The one-shot decompressor (zlib's uncompress), replaceable so that tests can watch the attempts.
using UncompressFunction = int (*)(Bytef* dest, uLongf* dest_length, const Bytef* source,
                                   uLong source_length);
bool UnpackStreamWith(MemoryStream& stream, UncompressFunction uncompress_function);

}  // namespace updater
