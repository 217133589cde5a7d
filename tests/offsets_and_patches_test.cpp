// Offset expressions and the patch commands, run through a whole build in a
// scratch folder: script text in, destination bytes and messages out.
#include <gtest/gtest.h>

#include <cstdint>

#include "builder/build_driver.h"
#include "support.h"

namespace hc::test {
namespace {

// Tests offset expressions and patch commands by running a whole build in a scratch folder for
// each row of a case table. Each row's script text goes in, and the test compares the destination
// bytes, the message text and the exit status with the row. The status must be 1 exactly when the
// row expects a message. big_endian gives the four bytes a 4-byte number patch should write: each
// shift keeps only the low byte once cast to char, so 0x104 gives 00 00 01 04.
std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// DataOffset 0x100 and the archive table at 0x400. a.bin (3 bytes) goes to
// NextFree, so NextFree becomes 0x104; "x y" to 0x40; a.bin again to 0x60.
// The expression is the value of a 4-byte number patch at position 0.
const std::string EXPRESSION_PRELUDE =
    "100 400 src.bin out.bin\n"
    "D a.bin N R\n"
    "D \"x y\" P40 R\n"
    "D a.bin P60 R\n"
    "O P0 4 ";

// Value is the number a 4-byte patch at position 0 must hold. When an expression fails, the rows
// expect 0, so the first four bytes read 00 00 00 00.
struct ExpressionCase {
    const char* Expression;
    std::uint32_t Value;
    const char* Messages;
};

// Relative numbers are hex and add to the base. For "+N 10", 0x104 + 0x10 = 0x114. An archive id
// steps 4 bytes from the table at 0x400, so "A3" gives 0x400 + 4*3 = 0x40C and "A-1" gives 0x3FC.
const ExpressionCase EXPRESSION_CASES[] = {
    {"N", 0x104, ""},
    {"+N 10", 0x114, ""},
    {"+N10", 0x114, ""},
    {"++N 10", 0x114, ""},
    {"+ + N 10", 0x114, ""},
    {"+\nN\n10", 0x114, ""},
    {"A3", 0x40C, ""},
    {"A 3", 0x40C, ""},
    {"A+3", 0x40C, ""},
    {"A-1", 0x3FC, ""},
    {"+A2 8", 0x410, ""},
    {"A1073741824", 0x400, ""},  // 4 x id wraps
    {"P1000", 0x1000, ""},
    {"P0x1000", 0x1000, ""},
    {"P-10", 0xFFFFFFF0, ""},
    {"+P7FFFFFFF 1", 0x80000000, ""},
    {"Da.bin", 0x100, ""},  // the first insertion under a name wins
    {"D a.bin", 0x100, ""},
    {"D \"a.bin\"", 0x100, ""},
    {"+D\"x y\"4", 0x44, ""},
    {"D A.bin", 0, "Data not found \"A.bin\""},
    {"D ./a.bin", 0, "Data not found \"./a.bin\""},
    {"Dn%s\"q", 0, "Data not found \"n%s\"q\""},
    {"D", 0, "Data not found \"\""},
    {"A x", 0, "Archive id expected"},
    {"+A x 10", 0, "Archive id expected"},
    {"P", 0, "Hex adress expected"},
    {"Pq", 0, "Hex adress expected"},
    {"+", 0, "Offset type expected"},
    {"", 0, "Offset type expected"},
    {"z", 0, ""},          // not a type: 0 without a message
    {"+z 10", 0x10, ""},   // ... and a relative number still counts
    {"+N q", 0x104, ""},   // a relative number that is not there changes nothing
};

TEST(OffsetExpression, ValueAndMessages) {
    const std::map<std::string, std::string> files = {
        {"src.bin", std::string(8, '\xEE')}, {"a.bin", "abc"}, {"x y", "xy"}};
    for (const ExpressionCase& c : EXPRESSION_CASES) {
        // The prelude ends with "O P0 4 ", so the expression becomes the patch's value, and the
        // newline ends it.
        BuildResult result = run_build_in_folder(EXPRESSION_PRELUDE + c.Expression + "\n", files);
        // Only the first four bytes are checked; the rest of the 8-byte source is not.
        EXPECT_EQ(hex_of(result.Destination.substr(0, 4)), hex_of(big_endian(c.Value)))
            << c.Expression;
        EXPECT_EQ(result.Messages, c.Messages) << c.Expression;
        EXPECT_EQ(result.Status, *c.Messages ? 1 : 0) << c.Expression;
    }
}

// The expression looks up late.bin before the D command that inserts it. The lookup fails, and
// zero is written.
TEST(OffsetExpression, NameUsedBeforeItsInsertionIsNotFound) {
    BuildResult result = run_build_in_folder("100 400 src.bin out.bin O P0 4 Dlate.bin D late.bin N R",
                                             {{"src.bin", std::string(8, '\xEE')}, {"late.bin", "L"}});
    EXPECT_EQ(result.Messages, "Data not found \"late.bin\"");
    EXPECT_EQ(hex_of(result.Destination.substr(0, 4)), "00 00 00 00");
}

// Messages are joined with no separator. Each failed value still writes 0 at its position (P0,
// then P1), and the remaining EE bytes are left untouched.
TEST(OffsetExpression, TwoErrorsRunTogetherAndTheBuildGoesOn) {
    BuildResult result = run_build_in_folder("0 0 src.bin out.bin O P0 1 A x O P1 1 +",
                                             {{"src.bin", std::string(4, '\xEE')}});
    EXPECT_EQ(result.Messages, "Archive id expectedOffset type expected");
    EXPECT_EQ(hex_of(result.Destination), "00 00 EE EE");
    EXPECT_EQ(result.Status, 1);
}

// The source is 8 bytes of EE, so every written byte shows.
struct PatchCase {
    // Destination is the whole output as spaced hex. Every build starts from "0 0 src.bin out.bin"
    // with an 8-byte source.
    const char* Script;
    const char* Destination;
    const char* Messages;
};

// A number patch writes the low Length bytes, big-endian: length 2 of 0x12345678 gives 56 78. A
// byte patch reads hex digit pairs, and a lone last digit becomes its own byte, so ABC gives AB
// 0C. Writing at 0xA, past the 8-byte end, grows the output with zero bytes. The lowercase
// commands in the last row change nothing and give no message.
const PatchCase PATCH_CASES[] = {
    {"O P2 1 P12345678", "EE EE 78 EE EE EE EE EE", ""},
    {"O P2 2 P12345678", "EE EE 56 78 EE EE EE EE", ""},
    {"O P2 3 P12345678", "EE EE 34 56 78 EE EE EE", ""},
    {"O P2 4 P12345678", "EE EE 12 34 56 78 EE EE", ""},
    {"O P2 0 P12345678", "EE EE EE EE EE EE EE EE", ""},
    {"O P2 -1 Pq", "EE EE EE EE EE EE EE EE", "Hex adress expected"},
    {"O P2 2 P-1", "EE EE FF FF EE EE EE EE", ""},
    {"O P2 4 P-1", "EE EE FF FF FF FF EE EE", ""},
    {"O P2 4 1234", "EE EE 00 00 00 00 EE EE", ""},
    {"O P2 4 P4D2", "EE EE 00 00 04 D2 EE EE", ""},
    {"O +Q 2 1 P7", "EE EE 07 EE EE EE EE EE", ""},
    {"O Dnope 1 P7", "07 EE EE EE EE EE EE EE", "Data not found \"nope\""},
    {"O P2 Dtitle.bin P P0 11", "EE EE EE EE EE EE EE EE", "Length of offset patching expected"},
    {"O P2 5 P1 P P0 11", "EE EE EE EE EE EE EE EE", "Length of offset patching out of range"},
    {"O P2 2147483647 P1", "EE EE EE EE EE EE EE EE", "Length of offset patching out of range"},
    {"O P-4 4 P1 P P0 11", "EE EE EE EE EE EE EE EE", "Offset out of range"},
    {"O +P7FFFFFFF 1 1 P1", "EE EE EE EE EE EE EE EE", "Offset out of range"},
    {"P P2 0x1F", "EE EE 01 0F EE EE EE EE", ""},
    {"P P2 ABC", "EE EE AB 0C EE EE EE EE", ""},
    {"P P2 \"aB c\"", "EE EE AB 0C EE EE EE EE", ""},
    {"P P2 12 34", "EE EE 12 EE EE EE EE EE", ""},
    {"P P2 \"12 34\"", "EE EE 12 34 EE EE EE EE", ""},
    {"P P2 \"1-2.g\xC3" "3x4\"", "EE EE 12 34 EE EE EE EE", ""},
    {"P P2 \"\"", "EE EE EE EE EE EE EE EE", ""},
    {"P P2 zz", "EE EE EE EE EE EE EE EE", ""},
    {"P P2", "EE EE EE EE EE EE EE EE", ""},
    {"P P-1 12 P P0 11", "EE EE EE EE EE EE EE EE", "Offset out of range"},
    {"P PA 0102", "EE EE EE EE EE EE EE EE 00 00 01 02", ""},
    {"p 0 11 o 0 1 d z.bin ZAN 7", "EE EE EE EE EE EE EE EE", ""},
};

// The same run and checks as the expression test, but over the whole destination, so stray writes
// anywhere would show.
TEST(PatchCommands, BytesWrittenAndMessages) {
    for (const PatchCase& c : PATCH_CASES) {
        BuildResult result = run_build_in_folder(std::string("0 0 src.bin out.bin\n") + c.Script,
                                                 {{"src.bin", std::string(8, '\xEE')}});
        EXPECT_EQ(hex_of(result.Destination), c.Destination) << c.Script;
        EXPECT_EQ(result.Messages, c.Messages) << c.Script;
        EXPECT_EQ(result.Status, *c.Messages ? 1 : 0) << c.Script;
    }
}

}  // namespace
}  // namespace hc::test
