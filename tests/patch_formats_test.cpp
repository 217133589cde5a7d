// The two patch formats over bytes in memory, apart from the files that
// carry them: each row a source and a target; both formats must make a patch
// that applies to the source and gives the target, and what each format
// promises of its form (runs carried once, no IPS record at "EOF", the
// truncation trailer, BPS's checks of its input) must show in the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch_files.h"
#include "support.h"

namespace hc::test {
namespace {

std::string made_patch(PatchFormat format, const std::string& source, const std::string& target) {
    MemoryFile from{source};
    MemoryFile to{target};
    MemoryFile patch;
    PatchMade made;
    EXPECT_EQ(make_patch(format, store_of(from), store_of(to), store_of(patch), made), PatchOutcome::Done);
    EXPECT_EQ(made.Size, static_cast<std::int64_t>(patch.Bytes.size()));
    return patch.Bytes;
}

ApplyOutcome applied(const std::string& patch, const std::string& input, std::string& result) {
    MemoryFile patch_file{patch};
    MemoryFile input_file{input};
    MemoryFile output;
    PatchApplied facts;
    const ApplyOutcome outcome = apply_patch(store_of(patch_file), store_of(input_file), store_of(output), facts);
    result = output.Bytes;
    return outcome;
}

// An IPS patch's records: offset, bytes given and whether as a run; and the
// size it cuts to after EOF (-1 for none).
struct IpsRecord {
    std::uint32_t Offset;
    std::uint32_t Size;
    bool Run;
};

std::vector<IpsRecord> ips_records(const std::string& patch, std::int64_t& cut_to) {
    std::vector<IpsRecord> records;
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(patch.at(at))); };
    std::size_t at = 5;
    for (;;) {
        const std::uint32_t offset = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
        at += 3;
        if (offset == 0x454F46) break;
        std::uint32_t size = byte(at) << 8 | byte(at + 1);
        at += 2;
        const bool run = size == 0;
        if (run) size = byte(at) << 8 | byte(at + 1);
        at += run ? 3 : size;
        records.push_back({offset, size, run});
    }
    cut_to = patch.size() - at == 3 ? std::int64_t{byte(at)} << 16 | byte(at + 1) << 8 | byte(at + 2) : -1;
    return records;
}

// The kinds of a BPS patch's actions, in order (0 SourceRead, 1 TargetRead,
// 2 SourceCopy, 3 TargetCopy).
std::vector<int> bps_actions(const std::string& patch) {
    std::size_t at = 4;
    auto number = [&]() {
        std::uint64_t value = 0, shift = 1;
        for (;;) {
            const auto byte = static_cast<unsigned char>(patch.at(at++));
            value += (byte & 0x7Fu) * shift;
            if (byte & 0x80) return value;
            shift <<= 7;
            value += shift;
        }
    };
    number();
    number();
    at += number();  // the metadata
    std::vector<int> kinds;
    while (at < patch.size() - 12) {
        const std::uint64_t data = number();
        const int kind = static_cast<int>(data & 3);
        kinds.push_back(kind);
        if (kind == 1) at += (data >> 2) + 1;
        if (kind >= 2) number();
    }
    return kinds;
}

std::string bytes(std::size_t count, char value) { return std::string(count, value); }

std::string with(std::string text, std::size_t at, const std::string& piece) {
    if (text.size() < at + piece.size()) text.resize(at + piece.size(), '\0');
    return text.replace(at, piece.size(), piece);
}

struct Row {
    const char* Name;
    std::string Source;
    std::string Target;
};

const std::string BASE = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 7 + i / 13);
    return text;
}();

const Row ROWS[] = {
    {"no change", BASE, BASE},
    {"a change at 0", BASE, with(BASE, 0, "XY")},
    {"a change at the last byte", BASE, with(BASE, BASE.size() - 1, "Z")},
    {"changes apart, equal bytes between", BASE, with(with(BASE, 100, "abc"), 103 + 3, "de")},
    {"growth past the end", BASE, BASE + "appended bytes"},
    {"a gap of zeros past the end", BASE, with(BASE, BASE.size() + 300, "tail")},
    {"truncation", BASE, BASE.substr(0, 1234)},
    {"truncation and a change", BASE, with(BASE.substr(0, 1234), 10, "q")},
    {"a run of one byte changed", BASE, with(BASE, 200, bytes(1000, '\x55'))},
    {"a run past the end", BASE, BASE + bytes(70000, '\x77')},
    {"a change over 64 KiB in one piece", bytes(100000, 'a'), with(bytes(100000, 'a'), 10, std::string(70000, 'b') + "c")},
    {"an empty source", "", "made from nothing"},
    {"an empty target", BASE, ""},
};

TEST(PatchFormats, EachFormatGivesTheTargetFromTheSource) {
    for (const Row& row : ROWS) {
        for (PatchFormat format : {PatchFormat::Bps, PatchFormat::Ips}) {
            const std::string where = std::string(row.Name) + (format == PatchFormat::Bps ? ", BPS" : ", IPS");
            const std::string patch = made_patch(format, row.Source, row.Target);
            std::string result;
            EXPECT_EQ(applied(patch, row.Source, result), ApplyOutcome::Done) << where;
            EXPECT_TRUE(result == row.Target) << where << ": " << result.size() << " bytes, wanted " << row.Target.size();
        }
    }
}

TEST(PatchFormats, WhatEachFormatPromisesOfItsForm) {
    // No change: nothing but the headers.
    EXPECT_EQ(made_patch(PatchFormat::Ips, BASE, BASE), "PATCHEOF");
    EXPECT_EQ(bps_actions(made_patch(PatchFormat::Bps, BASE, BASE)), std::vector<int>{0});
    // A run of one changed byte value is carried once: an IPS run record,
    // a BPS TargetCopy of the byte just made.
    std::int64_t cut_to = 0;
    const std::string run = with(BASE, 200, bytes(1000, '\x55'));
    bool ips_run = false;
    for (const IpsRecord& record : ips_records(made_patch(PatchFormat::Ips, BASE, run), cut_to))
        ips_run = ips_run || (record.Run && record.Size >= 900);
    EXPECT_TRUE(ips_run);
    const std::vector<int> actions = bps_actions(made_patch(PatchFormat::Bps, BASE, run));
    EXPECT_NE(std::find(actions.begin(), actions.end(), 3), actions.end());
    EXPECT_LT(made_patch(PatchFormat::Bps, BASE, run).size(), 100u);
    // Truncation: IPS says the size after EOF; a target as long keeps none.
    ips_records(made_patch(PatchFormat::Ips, BASE, BASE.substr(0, 1234)), cut_to);
    EXPECT_EQ(cut_to, 1234);
    ips_records(made_patch(PatchFormat::Ips, BASE, with(BASE, 5, "x")), cut_to);
    EXPECT_EQ(cut_to, -1);
}

// No IPS record may start at 0x454F46, which reads as "EOF": a change there
// is carried by a record that starts a byte earlier, and still applies.
TEST(PatchFormats, NoIpsRecordStartsWhereItWouldReadAsEof) {
    constexpr std::size_t EOF_OFFSET = 0x454F46;
    const std::string source(EOF_OFFSET + 100, '\x01');
    for (const std::string& change : {std::string("\x02"), std::string(40, '\x03'), std::string("\x04\x05\x06")}) {
        const std::string target = with(source, EOF_OFFSET, change);
        const std::string patch = made_patch(PatchFormat::Ips, source, target);
        std::int64_t cut_to = 0;
        for (const IpsRecord& record : ips_records(patch, cut_to)) EXPECT_NE(record.Offset, EOF_OFFSET);
        std::string result;
        EXPECT_EQ(applied(patch, source, result), ApplyOutcome::Done);
        EXPECT_TRUE(result == target);
    }
}

// A BPS patch checks what it is applied to and what it makes.
TEST(PatchFormats, ABpsPatchRefusesAnotherInputAndItsOwnDamage) {
    const std::string target = with(BASE, 40, "changed");
    const std::string patch = made_patch(PatchFormat::Bps, BASE, target);
    std::string result;
    EXPECT_EQ(applied(patch, with(BASE, 0, "?"), result), ApplyOutcome::WrongInput);
    EXPECT_EQ(applied(patch, BASE.substr(1), result), ApplyOutcome::WrongInput);
    EXPECT_EQ(applied(patch, target, result), ApplyOutcome::AlreadyPatched);
    std::string damaged = patch;
    damaged[damaged.size() / 2] ^= 0x10;
    EXPECT_EQ(applied(damaged, BASE, result), ApplyOutcome::Damaged);
    EXPECT_EQ(applied("not a patch", BASE, result), ApplyOutcome::NotAPatch);
}

}  // namespace
}  // namespace hc::test
