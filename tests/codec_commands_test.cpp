#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus.h"
#include "pack/codec_commands.h"
#include "cli/options.h"
#include "support.h"

namespace hc::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> folder_listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
}

PackRequest pack_request(const std::string& input, const std::string& output, char mode) {
    PackRequest request;
    request.Input = input;
    request.Output = output;
    request.Mode = mode;
    return request;
}

// What `D data.bin P0 MODE` places in an empty destination: exactly the
// packed form, nothing before or after it.
BuildResult placed_by_a_build(const std::string& data, char mode) {
    return run_build_in_folder(std::string("0 0 src.bin out.bin D data.bin P0 ") + mode,
                               {{"src.bin", ""}, {"data.bin", data}});
}

TEST(CodecCommands, PackPlacesWhatABuildPlacesAndUnpackGivesItBack) {
    const std::size_t sizes[] = {0, 1, 17, 18, 4113, 70000};
    unsigned seed = 11;
    for (std::size_t size : sizes) {
        for (bench::CorpusKind kind : {bench::CorpusKind::Text, bench::CorpusKind::TileGraphics}) {
            std::string data = bench::make_corpus(kind, size, seed++);
            for (char mode : {'Z', 'A'}) {
                SCOPED_TRACE(std::to_string(size) + " bytes of " + bench::corpus_name(kind) + ", mode " + mode);
                BuildResult build = placed_by_a_build(data, mode);
                ASSERT_EQ(build.Status, 0) << build.Messages;
                ScratchFolder folder;
                write_file("data.bin", data);
                ASSERT_EQ(pack_file(pack_request("data.bin", "packed.bin", mode)), 0);
                ASSERT_TRUE(read_file("packed.bin") == build.Destination);
                UnpackRequest unpack;
                unpack.Input = "packed.bin";
                unpack.Output = "back.bin";
                unpack.Mode = mode;
                ASSERT_EQ(unpack_file(unpack), 0);
                ASSERT_TRUE(read_file("back.bin") == data);
                EXPECT_EQ(folder_listing(), (std::set<std::string>{"data.bin", "packed.bin", "back.bin"}));
            }
        }
    }
}

TEST(CodecCommands, PackOfALargeFileInPiecesPlacesWhatABuildPlaces) {
    // Large enough to be encoded in pieces where there are two cores; the
    // build encodes it whole, on one.
    const std::string data = bench::make_corpus(bench::CorpusKind::Text, 5 << 20, 4) +
                             bench::make_corpus(bench::CorpusKind::RandomBytes, 1 << 20, 5);
    BuildResult build = placed_by_a_build(data, 'Z');
    ASSERT_EQ(build.Status, 0) << build.Messages;
    ScratchFolder folder;
    write_file("data.bin", data);
    ASSERT_EQ(pack_file(pack_request("data.bin", "packed.bin", 'Z')), 0);
    EXPECT_TRUE(read_file("packed.bin") == build.Destination);
    EXPECT_EQ(folder_listing(), (std::set<std::string>{"data.bin", "packed.bin"}));
}

TEST(CodecCommands, PackInModeARefusesAStreamTooLongForItsHeader) {
    std::string data = bench::make_corpus(bench::CorpusKind::RandomBytes, 70000, 3);
    EXPECT_EQ(placed_by_a_build(data, 'A').Messages, "Data too long \"data.bin\"");
    ScratchFolder folder;
    write_file("data.bin", data);
    write_file("packed.bin", "older output");
    testing::internal::CaptureStderr();
    EXPECT_EQ(pack_file(pack_request("data.bin", "packed.bin", 'A')), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hackcomp: Data too long \"data.bin\": mode A stores at most 65535 bytes, its 2-byte length included; "
              "the stream of the file's 70000 bytes takes more\n");
    EXPECT_EQ(read_file("packed.bin"), "older output");
    EXPECT_EQ(folder_listing(), (std::set<std::string>{"data.bin", "packed.bin"}));
}

// The cases written once in tests/codec_cases.txt, which the end-to-end
// runner reads too (tests/e2e/codec_cases.py); its top says how it is read.
// Both readers must make the same bytes of the same words.

struct Span {
    std::int64_t Offset = 0;
    std::int64_t Size = 0;
};

struct TableBytes {
    std::string Data;
    std::map<std::string, Span> Labels;
};

struct TableFile {
    std::string Name;
    TableBytes Bytes;
};

struct TableCase {
    std::string Name;
    int Line = 0;
    std::vector<TableFile> Files;
    std::optional<std::vector<std::string>> Args;
    std::optional<int> Status;
    std::optional<TableFile> Makes;
    std::optional<std::string> Stderr;  // PROGRAM: MESSAGE
};

[[noreturn]] void table_fault(int line, const std::string& what) {
    throw std::runtime_error("codec_cases.txt:" + std::to_string(line) + ": " + what);
}

std::vector<std::string> table_words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

bool is_name(const std::string& word) {
    return std::regex_match(word, std::regex("[A-Za-z0-9_]+"));
}

std::int64_t table_number(const std::string& word, int line) {
    const bool hex = std::regex_match(word, std::regex("0x[0-9A-Fa-f]+"));
    if (!hex && !std::regex_match(word, std::regex("[0-9]+"))) table_fault(line, "\"" + word + "\" is no number");
    std::int64_t number = 0;
    const char* first = word.data() + (hex ? 2 : 0);
    if (std::from_chars(first, word.data() + word.size(), number, hex ? 16 : 10).ec != std::errc())
        table_fault(line, "\"" + word + "\" is too large");
    return number;
}

char table_byte(const std::string& word, int line) {
    if (!std::regex_match(word, std::regex("[0-9A-Fa-f]{2}")))
        table_fault(line, "\"" + word + "\" is no byte in 2 hexadecimal digits");
    return static_cast<char>(std::stoi(word, nullptr, 16));
}

// The first bytes of the de Bruijn sequence over 255 symbols, windows of 3,
// each symbol plus 1: codec_cases.py's UNIQUE, made by the same recursion.
const std::string& unique_data() {
    static const std::string data = [] {
        constexpr int symbols = 255, window = 3;
        constexpr std::size_t wanted = 70000;
        std::string out;
        std::vector<int> sequence(symbols * window, 0);
        auto a = [&](int i) -> int& { return sequence[static_cast<std::size_t>(i)]; };
        std::function<void(int, int)> visit = [&](int t, int p) {
            if (out.size() >= wanted) return;
            if (t > window) {
                if (window % p == 0)
                    for (int j = 1; j <= p; ++j) out += static_cast<char>(1 + a(j));
                return;
            }
            a(t) = a(t - p);
            visit(t + 1, p);
            for (int j = a(t - p) + 1; j < symbols; ++j) {
                a(t) = j;
                visit(t + 1, t);
            }
        };
        visit(1, 1);
        out.resize(wanted);
        return out;
    }();
    return data;
}

// The stream of data that has nothing to match: all literals.
std::string literal_stream(const std::string& data) {
    std::string stream;
    for (std::size_t start = 0; start < data.size(); start += 8) {
        const std::size_t count = std::min<std::size_t>(8, data.size() - start);
        stream += static_cast<char>((1u << count) - 1);
        stream += data.substr(start, count);
    }
    return stream;
}

TableBytes table_part(std::vector<std::string> words, const std::map<std::string, TableBytes>& defined,
                      int line) {
    std::optional<std::string> label;
    if (!words.empty() && words[0].size() > 1 && words[0].back() == ':') {
        label = words[0].substr(0, words[0].size() - 1);
        if (!is_name(*label)) table_fault(line, "\"" + *label + "\" is no label");
        words.erase(words.begin());
    }
    const std::string kind = words.empty() ? "" : words[0];
    const std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
    TableBytes part;
    if (kind == "repeat" && rest.size() == 2) {
        part.Data = std::string(static_cast<std::size_t>(table_number(rest[0], line)), table_byte(rest[1], line));
    } else if (kind == "hex" && !rest.empty()) {
        for (const std::string& word : rest) part.Data += table_byte(word, line);
    } else if (kind == "text" && !rest.empty()) {
        part.Data = joined(rest);
    } else if (kind == "empty" && rest.empty()) {
        // no bytes
    } else if ((kind == "unique" || kind == "stream" || kind == "headed") &&
               (rest.size() == 1 || (rest.size() == 3 && rest[1] == "from"))) {
        const std::int64_t size = table_number(rest[0], line);
        const std::int64_t at = rest.size() == 3 ? table_number(rest[2], line) : 0;
        if (at + size > static_cast<std::int64_t>(unique_data().size()))
            table_fault(line, "the unique data holds " + std::to_string(unique_data().size()) + " bytes");
        part.Data = unique_data().substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
        if (kind != "unique") part.Data = literal_stream(part.Data);
        if (kind == "headed") {
            const std::size_t length = part.Data.size() + 2;
            if (length > 0xFFFF) table_fault(line, "the stream is too long for its 2-byte length");
            part.Data = std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + part.Data;
        }
    } else if (defined.count(kind) != 0 && rest.empty()) {
        part = defined.at(kind);
    } else {
        table_fault(line, "\"" + joined(words) + "\" is no part");
    }
    if (label) {
        if (part.Labels.count(*label) != 0) table_fault(line, "label \"" + *label + "\" given twice");
        part.Labels[*label] = Span{0, static_cast<std::int64_t>(part.Data.size())};
    }
    return part;
}

// Parts joined by "+": the bytes and the labels of them all.
TableBytes table_bytes(const std::vector<std::string>& words, const std::map<std::string, TableBytes>& defined,
                       int line) {
    TableBytes bytes;
    std::vector<std::string> part;
    for (std::size_t i = 0; i <= words.size(); ++i) {
        if (i < words.size() && words[i] != "+") {
            part.push_back(words[i]);
            continue;
        }
        TableBytes chunk = table_part(part, defined, line);
        for (const auto& [label, span] : chunk.Labels) {
            if (bytes.Labels.count(label) != 0) table_fault(line, "label \"" + label + "\" given twice");
            bytes.Labels[label] = Span{static_cast<std::int64_t>(bytes.Data.size()) + span.Offset, span.Size};
        }
        bytes.Data += chunk.Data;
        part.clear();
    }
    return bytes;
}

// A word with its references resolved: in decimal, or (for a message,
// which shows offsets so) as 0x and upper-case hexadecimal digits.
std::string table_argument(const std::string& word, const std::map<std::string, Span>& labels, int line,
                           bool hex = false) {
    static const std::regex reference("([A-Za-z0-9_]+)(?:\\.(size|end))?(?:([+-])([0-9]+))?");
    std::string argument;
    std::size_t at = 0;
    while (at < word.size()) {
        const std::size_t open = word.find_first_of("{}", at);
        if (open == std::string::npos) {
            argument += word.substr(at);
            break;
        }
        const std::size_t close = word.find('}', open);
        std::smatch found;
        const std::string inside = close == std::string::npos ? "" : word.substr(open + 1, close - open - 1);
        if (word[open] == '}' || close == std::string::npos || !std::regex_match(inside, found, reference))
            table_fault(line, "\"" + word + "\" holds a brace that is no reference");
        const auto span = labels.find(found[1]);
        if (span == labels.end()) table_fault(line, "no label \"" + found[1].str() + "\" in the case's files");
        std::int64_t value = found[2] == "size" ? span->second.Size
                             : found[2] == "end" ? span->second.Offset + span->second.Size
                                                 : span->second.Offset;
        if (found[3].matched) value += (found[3] == "+" ? 1 : -1) * std::stoll(found[4]);
        char shown[24];
        std::snprintf(shown, sizeof shown, hex ? "0x%llX" : "%lld", static_cast<long long>(value));
        argument += word.substr(at, open - at) + shown;
        at = close + 1;
    }
    return argument;
}

// Each item with its line number, the lines that continue it joined to it.
std::vector<std::pair<int, std::string>> table_lines(const std::string& text) {
    std::vector<std::pair<int, std::string>> lines;
    std::size_t start = 0;
    for (int number = 1; start <= text.size(); ++number) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string item = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = item.find_first_not_of(" \t\r");
        if (first == std::string::npos || item[first] == '#') continue;
        item = item.substr(first, item.find_last_not_of(" \t\r") + 1 - first);
        if (item[0] != '+') {
            lines.emplace_back(number, item);
        } else if (lines.empty()) {
            table_fault(number, "nothing to continue");
        } else {
            lines.back().second += " " + item;
        }
    }
    return lines;
}

// The case with the references of its args resolved against its files' labels.
TableCase finished_case(const TableCase& row) {
    if (!row.Args) table_fault(row.Line, "the case has no args");
    if (!row.Status) table_fault(row.Line, "the case has no status");
    if (row.Makes.has_value() == row.Stderr.has_value()) table_fault(row.Line, "the case needs either makes or stderr");
    std::map<std::string, Span> labels;
    for (const TableFile& file : row.Files)
        for (const auto& [label, span] : file.Bytes.Labels)
            if (!labels.emplace(label, span).second) table_fault(row.Line, "label \"" + label + "\" in two files");
    TableCase resolved = row;
    resolved.Args->clear();
    for (const std::string& word : *row.Args) resolved.Args->push_back(table_argument(word, labels, row.Line));
    if (row.Stderr) resolved.Stderr = table_argument(*row.Stderr, labels, row.Line, true);
    return resolved;
}

std::vector<TableCase> read_codec_table(const std::string& path) {
    if (!fs::is_regular_file(path)) throw std::runtime_error("no table at " + path);
    std::map<std::string, TableBytes> defined;
    std::vector<TableCase> cases;
    std::optional<TableCase> row;
    std::set<std::string> names;
    auto close_case = [&] {
        if (row) cases.push_back(finished_case(*row));
    };
    for (const auto& [line, item] : table_lines(read_file(path))) {
        std::vector<std::string> words = table_words(item);
        const std::string keyword = words[0];
        words.erase(words.begin());
        const std::size_t after = item.find_first_of(" \t");
        const std::string rest =
            after == std::string::npos ? "" : item.substr(item.find_first_not_of(" \t", after));
        const std::vector<std::string> parts(words.begin() + (words.empty() ? 0 : 1), words.end());
        if (keyword == "bytes") {
            if (row || words.size() < 2 || !is_name(words[0]) || defined.count(words[0]) != 0)
                table_fault(line, "bytes NAME PARTS, a new NAME, before the cases");
            defined[words[0]] = table_bytes(parts, defined, line);
        } else if (keyword == "case") {
            if (rest.empty() || !names.insert(rest).second) table_fault(line, "a case needs a name of its own");
            close_case();
            row = TableCase{};
            row->Name = rest;
            row->Line = line;
        } else if (!row) {
            table_fault(line, "\"" + keyword + "\" before the first case");
        } else if (keyword == "file" && words.size() >= 2 &&
                   std::none_of(row->Files.begin(), row->Files.end(),
                                [&](const TableFile& file) { return file.Name == words[0]; })) {
            row->Files.push_back(TableFile{words[0], table_bytes(parts, defined, line)});
        } else if (keyword == "args" && !words.empty() && !row->Args) {
            row->Args = words;
        } else if (keyword == "status" && words.size() == 1 && !row->Status) {
            row->Status = static_cast<int>(table_number(words[0], line));
        } else if (keyword == "makes" && words.size() >= 2 && !row->Makes) {
            row->Makes = TableFile{words[0], table_bytes(parts, defined, line)};
        } else if (keyword == "stderr" && !rest.empty() && !row->Stderr) {
            row->Stderr = rest;
        } else {
            table_fault(line, "\"" + item + "\" is no item of a case, or one given twice");
        }
    }
    close_case();
    return cases;
}

// "" when the bytes are equal, else where they first differ.
std::string difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    const auto at =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
    return "first difference at offset " + std::to_string(at) + ", sizes " + std::to_string(actual.size()) + " and " +
           std::to_string(expected.size());
}

std::string with_program_name(std::string text) {
    for (std::size_t at; (at = text.find("PROGRAM")) != std::string::npos;) text.replace(at, 7, "hackcomp");
    return text;
}

// Each case as the program runs it: the same command line, parsed by the same
// code, in a folder of its own.
TEST(CodecCommands, RunsTheCasesOfTheSharedTable) {
    const std::vector<TableCase> cases = read_codec_table(HACKCOMP_CODEC_TABLE);
    ASSERT_FALSE(cases.empty());
    for (const TableCase& row : cases) {
        SCOPED_TRACE("codec_cases.txt:" + std::to_string(row.Line) + ": " + row.Name);
        ScratchFolder folder;
        std::set<std::string> expected_names;
        for (const TableFile& file : row.Files) {
            write_file(file.Name, file.Bytes.Data);
            expected_names.insert(file.Name);
        }
        std::vector<const char*> argv{"hackcomp"};
        for (const std::string& argument : *row.Args) argv.push_back(argument.c_str());
        testing::internal::CaptureStderr();
        const int status = run_program("hackcomp", static_cast<int>(argv.size()), argv.data());
        const std::string error_output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, *row.Status);
        EXPECT_EQ(error_output, row.Stderr ? with_program_name(*row.Stderr) + "\n" : "");
        if (row.Makes) {
            EXPECT_TRUE(fs::is_regular_file(row.Makes->Name)) << row.Makes->Name << " was not made";
            EXPECT_EQ(difference(read_file(row.Makes->Name), row.Makes->Bytes.Data), "") << row.Makes->Name;
            expected_names.insert(row.Makes->Name);
        }
        for (const TableFile& file : row.Files) {
            if (row.Makes && file.Name == row.Makes->Name) continue;
            EXPECT_EQ(difference(read_file(file.Name), file.Bytes.Data), "") << file.Name << " changed";
        }
        EXPECT_EQ(folder_listing(), expected_names);
    }
}

}  // namespace
}  // namespace hc::test
