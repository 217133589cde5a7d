// The language server's own parts: frames off a pipe in any pieces, the
// protocol's UTF-16 positions, and how the build's findings become an
// editor's diagnostics. The sessions themselves run against the real
// program in tests/editors/lsp_test.js and tests/e2e/lsp_session_test.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/analysis.h"
#include "lsp/frames.h"
#include "lsp/script_outline.h"
#include "support.h"

namespace hc::lsp {
namespace {

std::string frame_of(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the reader gives for the bytes fed in the pieces given: each body as
// itself, each skip as "skipped: " and its reason.
std::vector<std::string> frames_read(const std::vector<std::string>& pieces) {
    FrameReader reader;
    std::vector<std::string> got;
    for (const std::string& piece : pieces) {
        feed(reader, piece.data(), piece.size());
        std::string body, problem;
        for (FrameStep step; (step = next_frame(reader, body, problem)) != FrameStep::NeedMore;)
            got.push_back(step == FrameStep::Body ? body : "skipped: " + problem);
    }
    return got;
}

std::vector<std::string> bytes_one_by_one(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

TEST(LanguageServerFrames, EachRowReadsAsWritten) {
    const std::string a = frame_of("{\"id\":1}");
    const std::string b = frame_of("{\"id\":2}");
    const std::string huge = "Content-Length: " + std::to_string(MOST_BODY + 1) + "\r\n\r\n";
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"one frame", {a}, {"{\"id\":1}"}},
        {"a byte at a time", bytes_one_by_one(a + b), {"{\"id\":1}", "{\"id\":2}"}},
        {"two frames in one piece", {a + b}, {"{\"id\":1}", "{\"id\":2}"}},
        {"the name in any case, another header beside it",
         {"content-length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}"},
         {"{}"}},
        {"a header without Content-Length, then a good frame",
         {"Length: 5\r\n\r\nhello" + a},
         {"skipped: a header without a Content-Length that can be read", "{\"id\":1}"}},
        {"a length that is no number",
         {"Content-Length: 12x\r\n\r\n{}" + a},
         {"skipped: a header without a Content-Length that can be read", "{\"id\":1}"}},
        {"a body longer than its length leaves its tail before the next header",
         {"Content-Length: 2\r\n\r\n{}}}" + a},
         {"{}", "skipped: a header without a Content-Length that can be read", "{\"id\":1}"}},
        {"a body too large is passed over, across pieces",
         {huge, std::string(static_cast<std::size_t>(MOST_BODY / 2), ' '),
          std::string(static_cast<std::size_t>(MOST_BODY / 2 + 1), ' ') + a},
         {"skipped: a message of " + std::to_string(MOST_BODY + 1) + " bytes, more than the 64 MiB taken",
          "{\"id\":1}"}},
        {"a header that never ends",
         {std::string(MOST_HEADER + 1, 'x') + a},
         {"skipped: a header of more than 4096 bytes without its end", "{\"id\":1}"}},
        {"half a frame waits", {a.substr(0, a.size() - 1)}, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(frames_read(row.pieces), row.want) << row.name;
}

TEST(LanguageServerPositions, ColumnsCountUtf16Units) {
    // é is 2 bytes and 1 unit; 😀 is 4 bytes and 2 units (a surrogate pair).
    const std::string text = "ab\r\n\xC3\xA9x\r\xF0\x9F\x98\x80y\nz";
    const TextLines lines = lines_of(text);
    struct Row {
        std::int64_t offset;
        LinePosition at;
    };
    const std::vector<Row> rows = {
        {0, {0, 0}}, {2, {0, 2}},  {4, {1, 0}},  {6, {1, 1}},  {7, {1, 2}},
        {8, {2, 0}}, {12, {2, 2}}, {13, {2, 3}}, {14, {3, 0}}, {15, {3, 1}},
    };
    for (const Row& row : rows) {
        const LinePosition got = position_of(text, lines, row.offset);
        EXPECT_EQ(got.Line, row.at.Line) << row.offset;
        EXPECT_EQ(got.Character, row.at.Character) << row.offset;
        EXPECT_EQ(offset_of(text, lines, row.at), row.offset) << row.offset;
    }
    // Past a line's end, a position stays on its line.
    EXPECT_EQ(offset_of(text, lines, LinePosition{0, 40}), 2);
    EXPECT_EQ(offset_of(text, lines, LinePosition{9, 0}), static_cast<std::int64_t>(text.size()));
}

TEST(LanguageServerOutline, PartsAndNamesStandWhereWritten) {
    const std::string text = "1\n2\nsrc.bin out.bin\nD \"title.bin\" N Z\nO A12 4 Dtitle.bin\n0 A1 4\n# two words\n";
    const ScriptOutline outline = outline_script(text);
    ASSERT_TRUE(outline.HeaderRead);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(outline.SourceAt.From), 7), "src.bin");
    ASSERT_GE(outline.Commands.size(), 4u);
    const OutlineCommand& data = outline.Commands[0];
    EXPECT_EQ(data_name(outline, data), "title.bin");
    EXPECT_EQ(text.substr(static_cast<std::size_t>(data.NameAt.From),
                          static_cast<std::size_t>(data.NameAt.To - data.NameAt.From)),
              "\"title.bin\"");
    ASSERT_EQ(outline.Refs.size(), 1u);
    EXPECT_EQ(outline.Refs[0].Entry, data.Entry);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(outline.Refs[0].At.From), 9), "title.bin");
    EXPECT_EQ(outline.Commands[2].Kind, CommandKind::Skipped);
    EXPECT_EQ(outline.Commands[2].Meant, 'O');
    EXPECT_TRUE(given(outline.Commands[3].CommentRest));
}

TEST(LanguageServerDiagnostics, NotesFollowTheirMessageAndWhatLiesPastTheStopIsMarked) {
    Analysis analysis;
    analysis.Text = "1\n2\nsrc.bin out.bin\nD gone.bin N Z\nd x N Z\n";
    analysis.Lines = lines_of(analysis.Text);
    analysis.Outline = std::make_shared<const ScriptOutline>(outline_script(analysis.Text));
    const Place gone{22, 4, 3};
    analysis.Findings = {
        Finding{FindingKind::Note, "a note before any message has nothing to follow", gone},
        Finding{FindingKind::Warning, "a warning", Place{}},
        Finding{FindingKind::Error, "Can't open \"gone.bin\"", gone},
        Finding{FindingKind::Note, "there is \"Gone.bin\", whose name differs in case", gone},
    };
    analysis.Records.Stop = BuildStop{true, "Can't open \"gone.bin\"", 4, 3};
    const std::vector<EditorDiagnostic> shown = editor_diagnostics(analysis);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].Severity, DiagnosticSeverity::Warning);
    EXPECT_EQ(shown[0].At.From, 0);
    EXPECT_EQ(shown[0].At.To, 0);  // no place: none is made up
    EXPECT_EQ(shown[1].Severity, DiagnosticSeverity::Error);
    EXPECT_EQ(analysis.Text.substr(static_cast<std::size_t>(shown[1].At.From),
                                   static_cast<std::size_t>(shown[1].At.To - shown[1].At.From)),
              "gone.bin");
    ASSERT_EQ(shown[1].Notes.size(), 1u);
    EXPECT_EQ(shown[1].Notes[0].Text, "there is \"Gone.bin\", whose name differs in case");
    EXPECT_EQ(shown[2].Severity, DiagnosticSeverity::Information);
    EXPECT_EQ(shown[2].Text,
              "Skipped \"d x N Z\": not a command; did you mean \"D\" (not reached: the build stops at line 4)");
    EXPECT_EQ(position_of(analysis.Text, analysis.Lines, shown[2].At.From).Line, 4);
}

}  // namespace
}  // namespace hc::lsp

namespace hc::lsp {
namespace {

std::int64_t stored_at_line(const Analysis& analysis, std::int32_t line) {
    const PlacementRow* row = row_of_line(analysis, line);
    return row == nullptr ? -1 : row->Size;
}

std::string random_bytes(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// A check after a change of the text encodes only the files that changed,
// and a file's stamp alone never stands for its bytes.
TEST(LanguageServerKnownStreams, OnlyChangedFilesAreEncodedAgain) {
    test::ScratchFolder folder;
    test::write_file("src.bin", std::string(256, '\0'));
    test::write_file("a.bin", std::string(20000, 'a'));
    test::write_file("b.bin", random_bytes(5000, 1));
    const std::string script = "256\n0\nsrc.bin out.bin\nD a.bin N Z\nD b.bin N A\n";
    const std::string here = folder.path().string();
    const auto fresh = [&](const std::string& text) { return analyze(here, text, 1, nullptr); };

    KnownStreams known;
    const auto first = analyze(here, script, 1, &known);
    EXPECT_EQ(known.Encoded, 2);
    EXPECT_EQ(known.Reused, 0);
    const auto second = analyze(here, script + "#\"a comment\"\n", 2, &known);
    EXPECT_EQ(known.Encoded, 2);
    EXPECT_EQ(known.Reused, 2);
    for (std::int32_t line : {4, 5}) EXPECT_EQ(stored_at_line(*second, line), stored_at_line(*first, line)) << line;
    EXPECT_EQ(second->Records.NextFree, first->Records.NextFree);

    // The same stamp over other bytes, as a rewrite within the resolution of
    // the file's times leaves it: the bytes tell, and the length is not taken.
    KnownStream& a = known.Entries.back().Stamp.Size == 20000 ? known.Entries.back() : known.Entries.front();
    ASSERT_EQ(a.InputCount, 20000);
    a.Crc ^= 1;
    a.Length = 1;
    const auto third = analyze(here, script, 3, &known);
    EXPECT_EQ(stored_at_line(*third, 4), stored_at_line(*first, 4));
    EXPECT_EQ(known.Encoded, 3);

    // A file changed in place: encoded again, as a check without the known
    // streams finds it.
    test::write_file("b.bin", std::string(5000, 'b'));
    const auto fourth = analyze(here, script, 4, &known);
    EXPECT_EQ(stored_at_line(*fourth, 5), stored_at_line(*fresh(script), 5));
    EXPECT_NE(stored_at_line(*fourth, 5), stored_at_line(*first, 5));
    EXPECT_EQ(known.Encoded, 4);
}

}  // namespace
}  // namespace hc::lsp
