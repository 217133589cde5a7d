#include "pack/codec_commands.h"
#include "files/file_bytes.h"
#include "files/whole_file.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "lzss/lzss_decoder.h"
#include "lzss/lzss_encoder.h"
#include "platform/platform.h"
#include "text/printable.h"
#include "diagnostics/diagnostics.h"

namespace hc {
namespace {

// What `D` at position 0 has room for.
constexpr std::int64_t LONGEST_STREAM = std::numeric_limits<std::int32_t>::max();

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The one line a failure prints, after the program's name.

// "-" as IN is standard input, never a file named "-".
bool from_standard_input(const std::string& name) { return name == "-"; }

// Opens the input; on success it is open and the caller closes it.
int open_input(const std::string& program, const std::string& input_name, FileHandle& input) {
    if (from_standard_input(input_name)) {
        input = standard_input_file();
        return 0;
    }
    input = open_for_read(input_name.c_str());
    if (input == INVALID_FILE) return fail(program, "Can't open " + quoted(input_name));
    return 0;
}

// --- pack ---

struct PackWork {
    LzssEncoderPtr Encoder = make_lzss_encoder();
    TransferBlock InputBlock;
    TransferBlock OutputBlock;
    std::vector<unsigned char> Gathered;  // a stream of mode A before its header
};

// The shortest stream an input of size bytes can have: every item covers at
// most 18 bytes with 2, and every 8 items take a flag byte.
std::int64_t shortest_stream(std::int64_t size) { return size / 9 + size / 144; }

// Mode A's limit is the one a file meets: the other is past 2 GiB.
int too_long(const PackRequest& request, std::int64_t size) {
    std::string text = "Data too long " + quoted(request.Input);
    if (request.Mode == 'A') text += ": " + headed_limit_text(size);
    return fail(request.Program, text);
}

// A file of a few pieces' size is encoded in pieces on the cores there are,
// within this much memory, into the stream it gives a block at a time. Mode
// A's streams end at 64 KiB, long before a piece would.
constexpr std::int64_t PACK_SPLIT_MEMORY = std::int64_t{64} << 20;

// Whether the input (mode Z) went out in pieces; false leaves it to the
// stream.
bool packed_in_pieces(std::int64_t size, FileTransfer& transfer) {
    if (size < 0) return false;
    const SplitPlan plan = plan_split(size, usable_cores(), PACK_SPLIT_MEMORY);
    std::int64_t length = 0;
    return plan.pieces > 1 && write_split_stream(transfer, size, plan, thread_task_runner(), length);
}

int pack_opened(const PackRequest& request, FileHandle input, const WholeFile& output) {
    // An input whose stream cannot fit is refused before it is encoded.
    std::int64_t longest = request.Mode == 'A' ? MAX_HEADED_STREAM : LONGEST_STREAM;
    const std::int64_t size = file_size(input);  // unknown for a pipe: the limit is met while encoding
    if (size >= 0 && shortest_stream(size) > longest) return too_long(request, size);
    auto work = std::make_unique<PackWork>();
    FileTransfer transfer;
    transfer.Input = input;
    transfer.Output = whole_file_handle(output);
    transfer.InputBlock = &work->InputBlock;
    transfer.OutputBlock = &work->OutputBlock;
    transfer.Room = LONGEST_STREAM;
    if (request.Mode == 'A') {
        write_headed_stream(*work->Encoder, transfer, work->Gathered);
    } else if (!packed_in_pieces(size, transfer)) {
        write_stream(*work->Encoder, transfer);
    }
    if (transfer.ReadFailed) return fail(request.Program, "Can't read " + quoted(request.Input));
    if (transfer.WriteFailed) return fail(request.Program, "Can't write " + quoted(request.Output));
    if (transfer.OutOfRoom) return too_long(request, size);
    return 0;
}

// --- unpack ---

struct UnpackWork {
    LzssDecoder Decoder;
    TransferBlock InputBlock;
    FileHandle Output = INVALID_FILE;
};

bool write_block(void* context, const unsigned char* bytes, std::int32_t count) {
    return write_bytes(static_cast<UnpackWork*>(context)->Output, bytes, count);
}

// Reads exactly count bytes, fewer only at the end of the file; -1 when a
// read failed.
std::int32_t read_fully(FileHandle file, unsigned char* buffer, std::int32_t count) {
    std::int32_t got = 0;
    while (got < count) {
        std::int32_t now = read_bytes(file, buffer + got, count - got);
        if (now < 0) return -1;
        if (now == 0) break;
        got += now;
    }
    return got;
}

// "\"disc.img\" at 0x20": where the stream was looked for, as a message
// about it says.
std::string read_at(const UnpackRequest& request) { return quoted(request.Input) + " at " + signed_hex(request.At); }

// Mode A's 2-byte length header, at the input's position: the length it
// gives, the header included.
int read_length_header(const UnpackRequest& request, FileHandle input, std::int64_t& length) {
    const std::string name = quoted(request.Input);
    unsigned char header[LENGTH_HEADER_SIZE];
    std::int32_t got = read_fully(input, header, LENGTH_HEADER_SIZE);
    if (got < 0) return fail(request.Program, "Can't read " + name);
    if (got < LENGTH_HEADER_SIZE) return fail(request.Program, "Length header past the end of " + read_at(request));
    length = header[0] << 8 | header[1];
    if (length < LENGTH_HEADER_SIZE) return fail(request.Program, "Stream length below 2 in " + read_at(request));
    return 0;
}

// Where a stream read from a pipe ends is not known before: it is read to
// the end of its input.
constexpr std::int64_t TO_THE_END = std::numeric_limits<std::int64_t>::max();

// A stream from standard input that is no file: what lies before it is read
// past, and its length is read from its header, or given, or is the rest.
int locate_in_pipe(const UnpackRequest& request, FileHandle input, std::int64_t& stream_length) {
    const std::string name = quoted(request.Input);
    std::vector<unsigned char> skipped(TRANSFER_BLOCK);
    for (std::int64_t left = request.At; left > 0;) {
        auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, TRANSFER_BLOCK));
        std::int32_t got = read_fully(input, skipped.data(), want);
        if (got < 0) return fail(request.Program, "Can't read " + name);
        if (got < want) return fail(request.Program, "Offset past the end of " + read_at(request));
        left -= got;
    }
    if (request.Mode == 'A') {
        std::int64_t length = 0;
        if (int status = read_length_header(request, input, length); status != 0) return status;
        stream_length = length - LENGTH_HEADER_SIZE;
        return 0;
    }
    stream_length = request.Length != NOT_GIVEN ? request.Length : TO_THE_END;
    return 0;
}

// Finds where the stream ends: the input is positioned at its first byte
// and stream_length says how long it is.
int locate_stream(const UnpackRequest& request, FileHandle input, std::int64_t& stream_length) {
    const std::string name = quoted(request.Input);
    std::int64_t size = file_size(input);
    if (size < 0 && from_standard_input(request.Input)) return locate_in_pipe(request, input, stream_length);
    if (size < 0) return fail(request.Program, "Can't read " + name);
    if (request.At > size) return fail(request.Program, "Offset past the end of " + read_at(request));
    if (!set_position(input, request.At)) return fail(request.Program, "Can't read " + name);
    std::int64_t left = size - request.At;
    if (request.Mode == 'A') {
        std::int64_t length = 0;
        if (int status = read_length_header(request, input, length); status != 0) return status;
        if (length > left) return fail(request.Program, "Stream past the end of " + read_at(request));
        stream_length = length - LENGTH_HEADER_SIZE;
        return 0;
    }
    if (request.Length != NOT_GIVEN && request.Length > left) return fail(request.Program, "Stream past the end of " + read_at(request));
    stream_length = request.Length != NOT_GIVEN ? request.Length : left;
    return 0;
}

int decode_from(const UnpackRequest& request, FileHandle input, std::int64_t stream_length,
                  UnpackWork& work) {
    const std::string name = quoted(request.Input);
    LzssDecoder& decoder = work.Decoder;
    decoder.sink = write_block;
    decoder.sink_context = &work;
    start_decoding(decoder, request.Size != NOT_GIVEN ? request.Size : std::numeric_limits<std::int64_t>::max());
    DecodeStop stop = DecodeStop::NeedInput;
    while (stream_length > 0 && stop == DecodeStop::NeedInput) {
        auto want = static_cast<std::int32_t>(std::min<std::int64_t>(stream_length, TRANSFER_BLOCK));
        std::int32_t got = read_fully(input, work.InputBlock.Bytes, want);
        // A file that shrank under us, or a failed read; from a pipe, the
        // end of a stream read to the end, or one shorter than its length.
        if (got < 0 || (got < want && !from_standard_input(request.Input)))
            return fail(request.Program, "Can't read " + name);
        if (got < want && stream_length != TO_THE_END) return fail(request.Program, "Stream past the end of " + read_at(request));
        stream_length = got < want ? 0 : stream_length - got;
        std::int32_t consumed = 0;
        stop = decode_bytes(decoder, work.InputBlock.Bytes, got, consumed);
    }
    if (stop == DecodeStop::SinkFailed || !flush_decoded(decoder))
        return fail(request.Program, "Can't write " + quoted(request.Output));
    if (stop == DecodeStop::LimitReached) return 0;
    if (ends_inside_item(decoder)) return fail(request.Program, "Stream ends inside an item in " + read_at(request));
    if (request.Size != NOT_GIVEN && decoder.produced < request.Size)
        return fail(request.Program, "Stream ends before --size bytes in " + read_at(request));
    return 0;
}

int unpack_opened(const UnpackRequest& request, FileHandle input, const WholeFile& output) {
    auto work = std::make_unique<UnpackWork>();
    work->Output = whole_file_handle(output);
    std::int64_t stream_length = 0;
    int status = locate_stream(request, input, stream_length);
    if (status != 0) return status;
    return decode_from(request, input, stream_length, *work);
}


// The frame both commands share: open the input, check and create the
// output, work, and put the output in place only when the work succeeded.
template <typename Request>
int run_codec(const Request& request, int (*work)(const Request&, FileHandle, const WholeFile&)) {
    FileHandle input = INVALID_FILE;
    int status = open_input(request.Program, request.Input, input);
    if (status != 0) return status;
    // Standard input is the process's, not this command's to close.
    OwnedFile owned(from_standard_input(request.Input) ? INVALID_FILE : input);
    OutputRules rules;
    FileId id;
    if (identify_file(input, id)) rules.Inputs.push_back(id);
    WholeFile output;
    std::string refused = open_whole_file(output, request.Output, OUTPUT_TEXTS, rules);
    if (!refused.empty()) return fail(request.Program, refused);
    // Running out of memory is one more failure: the output goes, the
    // older one stays.
    try {
        status = work(request, input, output);
    } catch (const std::bad_alloc&) {
        status = fail(request.Program, "Out of memory");
    }
    owned.close();  // only read: its close loses nothing
    if (status != 0) {
        discard_whole_file(output);
        return status;
    }
    std::string unfinished = finish_whole_file(output);
    if (!unfinished.empty()) return fail(request.Program, unfinished);
    return 0;
}

}  // namespace

// What may run out of memory before the output exists (its rules, its
// names) fails the same way, with nothing made.
template <typename Request>
int run_guarded(const Request& request, int (*work)(const Request&, FileHandle, const WholeFile&)) {
    try {
        return run_codec(request, work);
    } catch (const std::bad_alloc&) {
        static const char TEXT[] = ": Out of memory\n";
        write_standard_error(request.Program.data(), request.Program.size());
        write_standard_error(TEXT, sizeof TEXT - 1);
        return 1;
    }
}

int pack_file(const PackRequest& request) { return run_guarded(request, pack_opened); }

int unpack_file(const UnpackRequest& request) { return run_guarded(request, unpack_opened); }

}  // namespace hc
