// Builds in one process that keep the streams they encode (--watch): a file
// that did not change is written from its kept stream, byte for byte what
// encoding it again gives, and only once its bytes prove it unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "builder/build_driver.h"
#include "corpus.h"
#include "files/known_streams.h"
#include "support.h"

namespace hc::test {
namespace {

struct KeptCase {
    char Mode;
    int Workers;
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << "mode " << c.Mode << ", -j " << c.Workers; }

std::string script_in(char mode) {
    return std::string("256\n0\nsrc.bin out.bin\nD a.bin N ") + mode + "\nD b.bin N " + mode + "\nP 0 AB\n";
}

std::string build_with(char mode, int workers, KnownStreams* known) {
    write_file("conf.txt", script_in(mode));
    BuildOptions options;
    options.Workers = workers;
    options.Known = known;
    AheadCounts counts;
    testing::internal::CaptureStderr();  // the warning of P over the data
    EXPECT_EQ(run_build(options, counts), 0);
    testing::internal::GetCapturedStderr();
    return read_file("out.bin");
}

KnownStream& entry_of_size(KnownStreams& known, std::int64_t size) {
    for (KnownStream& entry : known.Entries)
        if (entry.InputCount == size) return entry;
    ADD_FAILURE() << "no stream of a file of " << size << " bytes";
    return known.Entries.front();
}

class KeptStreams : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptStreams, UnchangedFilesAreWrittenFromTheirStreams) {
    const KeptCase c = GetParam();
    ScratchFolder folder;
    write_file("src.bin", std::string(256, '\0'));
    const std::string text = bench::make_corpus(bench::CorpusKind::Text, 30000, 3);
    write_file("a.bin", text);
    write_file("b.bin", bench::make_corpus(bench::CorpusKind::RandomBytes, 5000, 4));
    const std::string fresh = build_with(c.Mode, c.Workers, nullptr);

    KnownStreams known;
    known.MostKeptBytes = 1 << 20;
    EXPECT_TRUE(build_with(c.Mode, c.Workers, &known) == fresh);
    EXPECT_EQ(known.Encoded, 2);
    EXPECT_EQ(known.Reused, 0);
    EXPECT_TRUE(build_with(c.Mode, c.Workers, &known) == fresh);
    EXPECT_EQ(known.Reused, 2);
    EXPECT_EQ(known.Encoded, 2);

    // The same stamp over other bytes, as a rewrite within the resolution of
    // the file's times leaves it: the bytes tell, and the kept stream (made
    // wrong here, so that using it would show) is not written.
    KnownStream& a = entry_of_size(known, 30000);
    a.Crc ^= 1;
    auto wrong = std::make_shared<KeptStream>(*a.Bytes);
    wrong->Pieces.front().front() ^= 0xFF;
    a.Bytes = wrong;
    EXPECT_TRUE(build_with(c.Mode, c.Workers, &known) == fresh);
    EXPECT_EQ(known.Encoded, 3);

    // A file changed in place is encoded again, as a build that keeps
    // nothing finds it.
    write_file("a.bin", text.substr(0, 29000) + std::string(1000, 'x'));
    const std::string changed = build_with(c.Mode, c.Workers, nullptr);
    EXPECT_FALSE(changed == fresh);
    EXPECT_TRUE(build_with(c.Mode, c.Workers, &known) == changed);
    EXPECT_EQ(known.Encoded, 4);
    EXPECT_LE(known.KeptBytes, known.MostKeptBytes);
}

// Streams larger than the bound are not kept: each build encodes them, and
// writes the same.
TEST_P(KeptStreams, StreamsPastTheBoundAreEncodedEachTime) {
    const KeptCase c = GetParam();
    ScratchFolder folder;
    write_file("src.bin", std::string(256, '\0'));
    write_file("a.bin", bench::make_corpus(bench::CorpusKind::Text, 30000, 3));
    write_file("b.bin", bench::make_corpus(bench::CorpusKind::RandomBytes, 5000, 4));
    const std::string fresh = build_with(c.Mode, c.Workers, nullptr);
    KnownStreams known;
    known.MostKeptBytes = 100;
    for (int run = 0; run < 2; ++run) EXPECT_TRUE(build_with(c.Mode, c.Workers, &known) == fresh) << run;
    EXPECT_EQ(known.Reused, 0);
    EXPECT_EQ(known.KeptBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(ModesAndWorkers, KeptStreams,
                         testing::Values(KeptCase{'Z', 1}, KeptCase{'Z', 2}, KeptCase{'A', 1}, KeptCase{'A', 2}),
                         [](const testing::TestParamInfo<KeptCase>& param) {
                             return std::string(1, param.param.Mode) + "_j" + std::to_string(param.param.Workers);
                         });

KnownStream kept_stream_of(std::uint64_t file, std::int32_t size) {
    KnownStream stream;
    stream.Stamp.Id.Index = file;
    stream.Length = size;
    auto kept = std::make_shared<KeptStream>();
    const std::string bytes(static_cast<std::size_t>(size), 'k');
    EXPECT_TRUE(add_kept_piece(*kept, reinterpret_cast<const unsigned char*>(bytes.data()), size, size));
    stream.Bytes = kept;
    return stream;
}

bool holds_bytes(const KnownStreams& known, std::uint64_t file) {
    for (const KnownStream& entry : known.Entries)
        if (entry.Stamp.Id.Index == file) return entry.Bytes != nullptr;
    return false;
}

// The least recently used give up their bytes first, and a stream kept again
// replaces its file's entry instead of counting twice.
TEST(KeptStreamsBound, LeastRecentlyUsedGiveUpTheirBytes) {
    KnownStreams known;
    known.MostKeptBytes = 25;
    remember_stream(known, kept_stream_of(1, 10));
    remember_stream(known, kept_stream_of(2, 10));
    touch_known_stream(known, known.Entries.back());  // file 1 used again
    remember_stream(known, kept_stream_of(3, 10));
    EXPECT_EQ(known.KeptBytes, 20);
    EXPECT_TRUE(holds_bytes(known, 1));
    EXPECT_FALSE(holds_bytes(known, 2));
    EXPECT_TRUE(holds_bytes(known, 3));
    EXPECT_EQ(known.Entries.size(), 3u);

    remember_stream(known, kept_stream_of(3, 12));
    EXPECT_EQ(known.KeptBytes, 22);
    EXPECT_EQ(known.Entries.size(), 3u);
    remember_stream(known, kept_stream_of(4, 26));  // larger than the bound: its length only
    EXPECT_FALSE(holds_bytes(known, 4));
    EXPECT_EQ(known.KeptBytes, 22);
}

// A copy that would pass its bound is dropped whole.
TEST(KeptStreamsBound, CopyPastItsBoundIsDropped) {
    KeptStream kept;
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(add_kept_piece(kept, bytes, 8, 12));
    EXPECT_FALSE(add_kept_piece(kept, bytes, 8, 12));
    EXPECT_EQ(kept.Size, 0);
    EXPECT_TRUE(kept.Pieces.empty());
}

}  // namespace
}  // namespace hc::test
