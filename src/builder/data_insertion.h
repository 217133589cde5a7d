// D: places a whole data file into the destination, raw or as an LZSS
// stream (optionally behind its 2-byte length), and records where it went.
#pragma once

#include <vector>

#include "builder/command_parts.h"
#include "workers/encode_ahead.h"
#include "files/file_bytes.h"
#include "files/known_streams.h"
#include "lzss/lzss_encoder.h"
#include "script/script_commands.h"

namespace hc {

// What placing data needs beside the command's parts: the encoder, the
// blocks the data is read and the stream written in, and a headed stream
// gathered before it is written. Made once, used for every D.
struct DataWork {
    LzssEncoderPtr Encoder = make_lzss_encoder();
    TransferBlock DataBlock;
    TransferBlock StreamBlock;
    std::vector<unsigned char> HeldStream;
    // Streams known from the runs before it (the language server's dry
    // runs, --watch's builds), and where it adds those it encodes; null: none.
    KnownStreams* Known = nullptr;
};

// at: the command's letter; ahead: the workers that may have encoded the
// file already, or null.
Outcome insert_data(const Place& at, const DataCommand& command, CommandParts& parts, DataWork& work,
                    EncodeAhead* ahead);

}  // namespace hc
