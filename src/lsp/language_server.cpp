#include "lsp/language_server.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/file_sums.h"
#include "lsp/analysis.h"
#include "lsp/frames.h"
#include "lsp/script_outline.h"
#include "placement/placement_records.h"
#include "platform/platform.h"
#include "script/script_commands.h"
#include "text/printable.h"

namespace hc {
namespace {

using json = nlohmann::json;
using lsp::Analysis;
using lsp::LinePosition;
using lsp::OutlineCommand;
using lsp::ScriptOutline;
using lsp::Span;

// How long the text must rest after a change before it is checked: a check
// per keystroke would fall behind a fast typist. A document just opened is
// checked at once.
constexpr int QUIET_MS = 150;
// A document larger than this is not checked as it is typed.
constexpr std::size_t MOST_CHECKED = std::size_t{16} << 20;

namespace code {
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int NOT_INITIALIZED = -32002;
constexpr int CANCELLED = -32800;
}  // namespace code

// --- JSON read without exceptions: a member that is missing or of another
// type reads as absent.

const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

bool text_member(const json& value, const char* key, std::string& into) {
    const json* found = member(value, key);
    if (found == nullptr || !found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

bool number_member(const json& value, const char* key, std::int64_t& into) {
    const json* found = member(value, key);
    if (found == nullptr || !found->is_number_integer()) return false;
    into = found->get<std::int64_t>();
    return true;
}

// --- Documents and where their files are

struct Document {
    std::string Uri;
    std::string Path;    // the script's file
    std::string Folder;  // where its names are looked for
    std::string Text;
    std::int64_t Version = 0;
    bool Checked = true;  // false: too large to check as it is typed
    std::shared_ptr<const Analysis> Last;
    // The outline of Text, made when a request needs it.
    std::shared_ptr<const ScriptOutline> Outline;
    std::int64_t OutlineVersion = -1;
    lsp::TextLines Lines;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file: URI's path as the file functions take it, or false for any other
// scheme. On Windows the drive letter's folder stands first
// (file:///C:/mods/conf.txt).
bool path_of_uri(const std::string& uri, std::string& path) {
    static const std::string SCHEME = "file://";
    if (uri.compare(0, SCHEME.size(), SCHEME) != 0) return false;
    std::string rest = uri.substr(SCHEME.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    rest = rest.substr(slash);  // the authority (a host) is not kept
    path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 && hex_digit(rest[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2])));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    const bool drive = path.size() >= 3 && path[0] == '/' && path[2] == ':';
    if (drive) path.erase(0, 1);
    path = native_name_of_utf8(path);
    return true;
}

std::string uri_of_path(const std::string& native) {
    static const char DIGITS[] = "0123456789ABCDEF";
    const std::string path = utf8_of_native_name(native);
    std::string uri = "file://";
    if (!path.empty() && path[0] != '/') uri += '/';
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
        if (plain) {
            uri += static_cast<char>(c);
        } else if (c == '\\') {
            uri += '/';
        } else {
            uri += '%';
            uri += DIGITS[c >> 4];
            uri += DIGITS[c & 15];
        }
    }
    return uri;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string beside(const std::string& folder, const std::string& name) {
    const bool absolute = (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
                          (name.size() >= 2 && name[1] == ':');
    return absolute ? name : folder + "/" + name;
}

// --- The server's state, shared by the reading thread and the checker

struct Server {
    const char* Program = "hackcomp";
    bool Initialized = false;
    bool ShutDown = false;
    std::vector<std::string> Roots;  // the workspace folders' paths
    MonitorPtr Shared = make_monitor();  // guards Documents, Queue, Ending
    std::map<std::string, Document> Documents;
    std::deque<std::string> Queue;   // documents to check, each once
    std::set<std::string> JustOpened;  // checked at once: no one is typing in them yet
    bool Ending = false;
    MonitorPtr Output = make_monitor();  // one message on the wire at a time
    Thread Checker;
    KnownStreams Streams;  // the checker's alone
    bool CheckerStarted = false;
    std::set<std::string> Cancelled;  // the ids of requests cancelled before they were answered
};

void send(Server& server, const json& message) {
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string frame = lsp::framed(body);
    MonitorLock lock(*server.Output);
    write_standard_output(frame.data(), frame.size());
}

void tell(Server& server, const std::string& text) {
    const std::string line = std::string(server.Program) + " --lsp: " + printable(text) + "\n";
    write_standard_error(line.data(), line.size());
}

void answer(Server& server, const json& id, json result) {
    send(server, json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void refuse(Server& server, const json& id, int error, const std::string& text) {
    send(server, json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error}, {"message", text}}}});
}

// --- Positions

json position_json(const LinePosition& position) {
    return json{{"line", position.Line}, {"character", position.Character}};
}

json range_json(const std::string& text, const lsp::TextLines& lines, Span span) {
    return json{{"start", position_json(lsp::position_of(text, lines, span.From))},
                {"end", position_json(lsp::position_of(text, lines, std::max(span.To, span.From)))}};
}

// The byte offset of a request's position in the text, or -1.
std::int64_t requested_offset(const json& params, const std::string& text, const lsp::TextLines& lines) {
    const json* position = member(params, "position");
    LinePosition at;
    if (position == nullptr || !number_member(*position, "line", at.Line) ||
        !number_member(*position, "character", at.Character))
        return -1;
    return lsp::offset_of(text, lines, at);
}

// --- Diagnostics

json diagnostics_of(const Analysis& analysis, const std::string& uri) {
    json list = json::array();
    for (const lsp::EditorDiagnostic& diagnostic : lsp::editor_diagnostics(analysis)) {
        json made{{"range", range_json(analysis.Text, analysis.Lines, diagnostic.At)},
                  {"severity", static_cast<int>(diagnostic.Severity)},
                  {"source", "hackcomp"},
                  {"message", diagnostic.Text}};
        for (const lsp::RelatedNote& related : diagnostic.Notes)
            made["relatedInformation"].push_back(
                json{{"location", {{"uri", uri}, {"range", range_json(analysis.Text, analysis.Lines, related.At)}}},
                     {"message", related.Text}});
        list.push_back(std::move(made));
    }
    return list;
}

void publish(Server& server, const std::string& uri, std::int64_t version, json diagnostics) {
    json params{{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
    if (version >= 0) params["version"] = version;
    send(server, json{{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", std::move(params)}});
}

// The checker: takes the documents changed, once their text has rested,
// checks each with a dry run and publishes what it found, unless the text
// changed again meanwhile (its next check follows).
void run_checker(Server& server) {
    for (;;) {
        bool at_once = false;
        {
            MonitorLock lock(*server.Shared);
            while (server.Queue.empty() && !server.Ending) lock.wait();
            if (server.Ending) return;
            at_once = server.JustOpened.erase(server.Queue.front()) > 0;
        }
        if (!at_once) sleep_ms(QUIET_MS);
        std::string uri, folder, text;
        std::int64_t version = 0;
        {
            MonitorLock lock(*server.Shared);
            if (server.Ending) return;
            if (server.Queue.empty()) continue;
            uri = server.Queue.front();
            server.Queue.pop_front();
            const auto found = server.Documents.find(uri);
            if (found == server.Documents.end() || !found->second.Checked) continue;
            folder = found->second.Folder;
            text = found->second.Text;
            version = found->second.Version;
        }
        std::shared_ptr<const Analysis> analysis;
        try {
            analysis = lsp::analyze(folder, text, version, &server.Streams);
        } catch (const std::bad_alloc&) {
            tell(server, "Out of memory checking " + hc::quoted(uri));
            continue;
        }
        bool current = false;
        {
            MonitorLock lock(*server.Shared);
            const auto found = server.Documents.find(uri);
            if (found != server.Documents.end() && found->second.Version == version) {
                found->second.Last = analysis;
                current = true;
            }
        }
        if (current) publish(server, uri, version, diagnostics_of(*analysis, uri));
    }
}

void queue_check(Server& server, const std::string& uri) {
    if (std::find(server.Queue.begin(), server.Queue.end(), uri) == server.Queue.end()) server.Queue.push_back(uri);
    wake_all(*server.Shared);
}

// --- Document notifications

bool inside_roots(const Server& server, const std::string& path) {
    if (server.Roots.empty()) return true;
    for (const std::string& root : server.Roots) {
        const std::string prefix = root.back() == '/' ? root : root + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

void set_text(Server& server, Document& document, std::string text) {
    document.Text = std::move(text);
    document.Checked = document.Text.size() <= MOST_CHECKED;
    if (!document.Checked)
        tell(server, "Script " + hc::quoted(document.Path) + " of " + std::to_string(document.Text.size()) +
                         " bytes is not checked as it is typed; hackcomp --check checks it");
}

void open_document(Server& server, const json& params) {
    const json* item = member(params, "textDocument");
    std::string uri, text;
    std::int64_t version = 0;
    if (item == nullptr || !text_member(*item, "uri", uri) || !text_member(*item, "text", text)) {
        tell(server, "textDocument/didOpen without a document's uri and text: not opened");
        return;
    }
    number_member(*item, "version", version);
    Document document;
    document.Uri = uri;
    if (!path_of_uri(uri, document.Path)) {
        tell(server, "Document " + hc::quoted(uri) + " is no file: its data files cannot be found, so it is not checked");
        return;
    }
    if (!inside_roots(server, document.Path))
        tell(server, "Document " + hc::quoted(document.Path) + " is outside the workspace; its files are looked for beside it");
    document.Folder = folder_of(document.Path);
    document.Version = version;
    set_text(server, document, std::move(text));
    MonitorLock lock(*server.Shared);
    server.Documents[uri] = std::move(document);
    server.JustOpened.insert(uri);
    queue_check(server, uri);
}

void change_document(Server& server, const json& params) {
    const json* item = member(params, "textDocument");
    const json* changes = member(params, "contentChanges");
    std::string uri;
    if (item == nullptr || !text_member(*item, "uri", uri) || changes == nullptr || !changes->is_array()) {
        tell(server, "textDocument/didChange without a document's uri and changes: ignored");
        return;
    }
    MonitorLock lock(*server.Shared);
    const auto found = server.Documents.find(uri);
    if (found == server.Documents.end()) {
        tell(server, "textDocument/didChange of " + hc::quoted(uri) + ", which is not open: ignored");
        return;
    }
    Document& document = found->second;
    std::string text = document.Text;
    for (const json& change : *changes) {
        std::string replacement;
        if (!text_member(change, "text", replacement)) continue;
        const json* range = member(change, "range");
        if (range == nullptr) {
            text = std::move(replacement);
            continue;
        }
        const lsp::TextLines lines = lsp::lines_of(text);
        const json* start = member(*range, "start");
        const json* end = member(*range, "end");
        LinePosition from, to;
        if (start == nullptr || end == nullptr || !number_member(*start, "line", from.Line) ||
            !number_member(*start, "character", from.Character) || !number_member(*end, "line", to.Line) ||
            !number_member(*end, "character", to.Character))
            continue;
        const std::int64_t first = lsp::offset_of(text, lines, from);
        const std::int64_t last = std::max(first, lsp::offset_of(text, lines, to));
        text.replace(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first), replacement);
    }
    number_member(*item, "version", document.Version);
    set_text(server, document, std::move(text));
    server.JustOpened.erase(uri);
    queue_check(server, uri);
}

void close_document(Server& server, const json& params) {
    const json* item = member(params, "textDocument");
    std::string uri;
    if (item == nullptr || !text_member(*item, "uri", uri)) return;
    {
        MonitorLock lock(*server.Shared);
        server.Documents.erase(uri);
        server.JustOpened.erase(uri);
    }
    publish(server, uri, -1, json::array());
}

// --- Requests on a document: each works on a copy of what it needs, taken
// under the lock, so that the checker never waits for it.

struct Snapshot {
    std::string Uri, Folder, Text;
    std::int64_t Version = 0;
    std::shared_ptr<const Analysis> Last;  // null unless it checked this very text
    std::shared_ptr<const ScriptOutline> Outline;
    lsp::TextLines Lines;
};

bool snapshot_of(Server& server, const json& params, Snapshot& snapshot) {
    const json* item = member(params, "textDocument");
    if (item == nullptr || !text_member(*item, "uri", snapshot.Uri)) return false;
    MonitorLock lock(*server.Shared);
    const auto found = server.Documents.find(snapshot.Uri);
    if (found == server.Documents.end()) return false;
    Document& document = found->second;
    const bool checked = document.Last && document.Last->Version == document.Version && document.Last->Text == document.Text;
    if (document.OutlineVersion != document.Version || !document.Outline) {
        // The check of this very text made one already.
        document.Outline = checked ? document.Last->Outline
                                   : std::make_shared<const ScriptOutline>(lsp::outline_script(document.Text));
        document.Lines = checked ? document.Last->Lines : lsp::lines_of(document.Text);
        document.OutlineVersion = document.Version;
    }
    snapshot.Folder = document.Folder;
    snapshot.Text = document.Text;
    snapshot.Version = document.Version;
    snapshot.Outline = document.Outline;
    snapshot.Lines = document.Lines;
    if (checked) snapshot.Last = document.Last;
    return true;
}

const OutlineCommand* command_at(const ScriptOutline& outline, std::int64_t offset) {
    for (const OutlineCommand& command : outline.Commands)
        if (lsp::holds(command.Whole, offset) || (command.Whole.To == offset && offset > command.Whole.From))
            return &command;
    return nullptr;
}

std::string bytes_of_hex(const std::string& digits) {
    const HexString hex = hex_string_of(digits);
    return shown_bytes(reinterpret_cast<const unsigned char*>(hex.Bytes.data()), hex.Bytes.size());
}

std::string data_hover(const PlacementRecords& records, const PlacementRow& row, const std::string& name) {
    std::string text = "**D " + map_name(name) + "**\n\n";
    if (row.Size == 0) {
        text += "places nothing: the file is empty\n\n";
    } else {
        text += "- first byte " + map_position(row.First) + ", last byte " + map_position(row.First + row.Size - 1) + "\n";
    }
    text += "- stored: " + map_size(row.Size) + ", mode " + map_mode(row.Mode) + "\n";
    text += "- file: " + map_size(row.FileSize) + "\n";
    text += "- NextFree after it: " + map_position(row.NextFreeAfter) + "\n";
    if (row.OverLine != 0)
        text += "- over the data of line " + std::to_string(row.OverLine) + " (" + map_name(name_of(records, row.OverName)) + ")\n";
    if (row.OverSource) text += "- over the source's own bytes\n";
    return text;
}

std::string number_hover(const PlacementRow& row, const OutlineCommand& command, std::int64_t offset) {
    if (lsp::holds(command.PositionAt, offset)) return "position: " + map_position(row.First);
    if (lsp::holds(command.ValueAt, offset)) return "value: " + signed_hex(row.Value);
    std::string text = "**O** writes " + map_size(row.Size) + " at " + map_position(row.First) + ": value " +
                       signed_hex(row.Value) + ", written " + map_value(row);
    if (row.Cut) text += " (the value does not fit)";
    return text;
}

std::string hex_hover(const PlacementRow& row, const ScriptOutline& outline, const OutlineCommand& command,
                      std::int64_t offset) {
    if (lsp::holds(command.PositionAt, offset)) return "position: " + map_position(row.First);
    const std::string& digits = outline.HexDigits[static_cast<std::size_t>(command.Digits)];
    return "**P** writes " + map_size(row.Size) + " at " + map_position(row.First) + ": " + bytes_of_hex(digits);
}

json hover(Server& server, const json& params) {
    Snapshot snapshot;
    if (!snapshot_of(server, params, snapshot) || !snapshot.Last) return nullptr;
    const Analysis& analysis = *snapshot.Last;
    const std::int64_t offset = requested_offset(params, analysis.Text, analysis.Lines);
    const OutlineCommand* command = offset < 0 ? nullptr : command_at(*analysis.Outline, offset);
    if (command == nullptr) return nullptr;
    const PlacementRow* row = lsp::row_of_line(analysis, command->Line);
    std::string text;
    if (row == nullptr) {
        const BuildStop& stop = analysis.Records.Stop;
        if (command->Kind != CommandKind::Data && command->Kind != CommandKind::Number && command->Kind != CommandKind::Hex)
            return nullptr;
        text = stop.Stopped && stop.Line != 0 && command->Line > stop.Line
                   ? "Not reached: the build stops at line " + std::to_string(stop.Line)
                   : "Writes nothing";
    } else if (row->Kind == 'D') {
        text = lsp::holds(command->PositionAt, offset) ? "position: " + map_position(row->First)
                                                        : data_hover(analysis.Records, *row, lsp::data_name(*analysis.Outline, *command));
    } else if (row->Kind == 'O') {
        text = number_hover(*row, *command, offset);
    } else {
        text = hex_hover(*row, *analysis.Outline, *command, offset);
    }
    return json{{"contents", {{"kind", "markdown"}, {"value", text}}},
                {"range", range_json(analysis.Text, analysis.Lines, command->Whole)}};
}

json location(const std::string& uri, const json& range) { return json{{"uri", uri}, {"range", range}}; }

json file_location(const std::string& folder, const std::string& name) {
    const json start{{"line", 0}, {"character", 0}};
    return location(uri_of_path(beside(folder, name)), json{{"start", start}, {"end", start}});
}

json definition(Server& server, const json& params) {
    Snapshot snapshot;
    if (!snapshot_of(server, params, snapshot)) return nullptr;
    const ScriptOutline& outline = *snapshot.Outline;
    const std::int64_t offset = requested_offset(params, snapshot.Text, snapshot.Lines);
    if (offset < 0) return nullptr;
    if (lsp::holds(outline.SourceAt, offset)) return file_location(snapshot.Folder, outline.Source);
    if (lsp::holds(outline.DestinationAt, offset)) return file_location(snapshot.Folder, outline.Destination);
    for (const lsp::NameRef& ref : outline.Refs) {
        if (!lsp::holds(ref.At, offset) || ref.Entry < 0) continue;
        const OutlineCommand* placed = nullptr;
        for (const OutlineCommand& command : outline.Commands)
            if (command.Kind == CommandKind::Data && command.Entry == ref.Entry && command.Whole.From < ref.At.From)
                placed = &command;
        if (placed == nullptr) return nullptr;
        return location(snapshot.Uri, range_json(snapshot.Text, snapshot.Lines, placed->Whole));
    }
    for (const OutlineCommand& command : outline.Commands)
        if (command.Kind == CommandKind::Data && lsp::holds(command.NameAt, offset))
            return file_location(snapshot.Folder, lsp::data_name(outline, command));
    return nullptr;
}

std::string written_text(const std::string& text, Span span) {
    return text.substr(static_cast<std::size_t>(span.From), static_cast<std::size_t>(span.To - span.From));
}

json document_symbols(Server& server, const json& params) {
    Snapshot snapshot;
    json symbols = json::array();
    if (!snapshot_of(server, params, snapshot)) return symbols;
    for (const OutlineCommand& command : snapshot.Outline->Commands) {
        std::string name;
        int kind = 0;
        Span chosen = command.PositionAt;
        switch (command.Kind) {
            case CommandKind::Data:
                name = lsp::data_name(*snapshot.Outline, command);
                if (name.empty()) name = "D";
                kind = 17;  // File
                chosen = given(command.NameAt) ? command.NameAt : command.Whole;
                break;
            case CommandKind::Number: name = "O " + written_text(snapshot.Text, command.PositionAt); kind = 16; break;
            case CommandKind::Hex: name = "P " + written_text(snapshot.Text, command.PositionAt); kind = 18; break;
            default: continue;
        }
        if (!given(chosen)) chosen = command.Whole;
        json symbol{{"name", printable(name)},
                    {"kind", kind},
                    {"range", range_json(snapshot.Text, snapshot.Lines, command.Whole)},
                    {"selectionRange", range_json(snapshot.Text, snapshot.Lines, chosen)}};
        if (snapshot.Last) {
            if (const PlacementRow* row = lsp::row_of_line(*snapshot.Last, command.Line))
                symbol["detail"] = map_position(row->First) + ", " + map_size(row->Size);
        }
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// --- Completion: what may stand where the cursor is

json item(const std::string& label, int kind, const std::string& detail) {
    json made{{"label", label}, {"kind", kind}};
    if (!detail.empty()) made["detail"] = detail;
    return made;
}

void add_file_items(const std::string& folder, json& items) {
    for (const std::string& name : folder_entries(folder))
        if (name != "." && name != "..") items.push_back(item(name, 17, "file"));
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

json completion(Server& server, const json& params) {
    Snapshot snapshot;
    json items = json::array();
    if (!snapshot_of(server, params, snapshot)) return items;
    const std::int64_t offset = requested_offset(params, snapshot.Text, snapshot.Lines);
    if (offset < 0) return items;
    const ScriptOutline& outline = *snapshot.Outline;
    const std::string before = snapshot.Text.substr(0, static_cast<std::size_t>(offset));
    const bool typing_word = !before.empty() && before.back() != ' ' && before.back() != '\t' && before.back() != '\n' &&
                             before.back() != '\r';
    // The header: its third and fourth words name the source and the destination.
    if (!outline.HeaderRead || offset <= outline.HeaderEnd) {
        const std::size_t done = words_of(before).size() - (typing_word ? 1 : 0);
        if (done == 2 || done == 3) add_file_items(snapshot.Folder, items);
        return items;
    }
    const LinePosition position = lsp::position_of(snapshot.Text, snapshot.Lines, offset);
    const std::int64_t line_start = snapshot.Lines.Starts[static_cast<std::size_t>(position.Line)];
    const std::vector<std::string> words = words_of(snapshot.Text.substr(static_cast<std::size_t>(line_start),
                                                                         static_cast<std::size_t>(offset - line_start)));
    const std::size_t done = words.size() - (typing_word ? 1 : 0);
    const std::string typed = typing_word ? words.back() : "";
    if (done == 0) {
        items.push_back(item("D", 14, "place a data file: D NAME POSITION MODE"));
        items.push_back(item("O", 14, "write a number: O POSITION COUNT VALUE"));
        items.push_back(item("P", 14, "write hex bytes: P POSITION DIGITS"));
        items.push_back(item("#", 14, "a comment: quote it when it has several words"));
        return items;
    }
    const std::string& letter = words[0];
    if (letter == "D" && done == 1) {
        add_file_items(snapshot.Folder, items);
        return items;
    }
    if (letter == "D" && done == 3) {
        items.push_back(item("Z", 14, "LZSS-compressed"));
        items.push_back(item("A", 14, "LZSS-compressed behind its 2-byte length"));
        items.push_back(item("R", 14, "raw: any other letter places the file as it is"));
        return items;
    }
    // A data name in an offset expression: after its D, with any pluses.
    const std::size_t pluses = typed.find_first_not_of('+');
    if ((letter == "D" || letter == "O" || letter == "P") && done >= 1 && pluses != std::string::npos &&
        typed[pluses] == 'D') {
        const std::int64_t name_from = offset - static_cast<std::int64_t>(typed.size() - pluses - 1);
        const json range = range_json(snapshot.Text, snapshot.Lines, Span{name_from, offset});
        for (const std::string& name : outline.Names) {
            json made = item(name, 6, "data placed by a D before");
            made["filterText"] = name;
            made["textEdit"] = json{{"range", range}, {"newText", name}};
            items.push_back(std::move(made));
        }
    }
    return items;
}

// --- Inlay hints: where each D lands, at the end of its line

json inlay_hints(Server& server, const json& params) {
    Snapshot snapshot;
    json hints = json::array();
    if (!snapshot_of(server, params, snapshot) || !snapshot.Last) return hints;
    const Analysis& analysis = *snapshot.Last;
    for (const OutlineCommand& command : analysis.Outline->Commands) {
        if (command.Kind != CommandKind::Data) continue;
        const PlacementRow* row = lsp::row_of_line(analysis, command.Line);
        if (row == nullptr) continue;
        std::int64_t end = command.Whole.To;
        while (end < static_cast<std::int64_t>(analysis.Text.size()) && analysis.Text[static_cast<std::size_t>(end)] != '\n' &&
               analysis.Text[static_cast<std::size_t>(end)] != '\r')
            ++end;
        hints.push_back(json{{"position", position_json(lsp::position_of(analysis.Text, analysis.Lines, end))},
                             {"label", "at " + map_position(row->First)},
                             {"paddingLeft", true}});
    }
    return hints;
}

// --- Quick fixes where the fix is sure

json edit_action(const Snapshot& snapshot, const std::string& title, Span span, const std::string& text) {
    json edit{{"range", range_json(snapshot.Text, snapshot.Lines, span)}, {"newText", text}};
    return json{{"title", title},
                {"kind", "quickfix"},
                {"isPreferred", true},
                {"edit", {{"changes", {{snapshot.Uri, json::array({edit})}}}}}};
}

bool overlaps_lines(const Snapshot& snapshot, Span span, std::int64_t first_line, std::int64_t last_line) {
    const std::int64_t from = lsp::position_of(snapshot.Text, snapshot.Lines, span.From).Line;
    const std::int64_t to = lsp::position_of(snapshot.Text, snapshot.Lines, span.To).Line;
    return from <= last_line && to >= first_line;
}

json code_actions(Server& server, const json& params) {
    Snapshot snapshot;
    json actions = json::array();
    if (!snapshot_of(server, params, snapshot)) return actions;
    const json* range = member(params, "range");
    const json* start = range == nullptr ? nullptr : member(*range, "start");
    const json* end = range == nullptr ? nullptr : member(*range, "end");
    std::int64_t first_line = 0, last_line = 0;
    if (start == nullptr || end == nullptr || !number_member(*start, "line", first_line) ||
        !number_member(*end, "line", last_line))
        return actions;
    const ScriptOutline& outline = *snapshot.Outline;
    for (const OutlineCommand& command : outline.Commands) {
        if (!overlaps_lines(snapshot, command.Whole, first_line, last_line) &&
            !overlaps_lines(snapshot, command.CommentRest, first_line, last_line))
            continue;
        if (command.Kind == CommandKind::Skipped && command.Meant != 0) {
            const std::string meant(1, command.Meant);
            const std::string written = written_text(snapshot.Text, Span{command.Whole.From, command.Whole.From + 1});
            actions.push_back(edit_action(snapshot, "Write \"" + meant + "\" for \"" + written + "\"",
                                          Span{command.Whole.From, command.Whole.From + 1}, meant));
        }
        if (command.Kind == CommandKind::Comment && given(command.CommentRest)) {
            const Span words{command.CommentWord.From, command.CommentRest.To};
            std::string text = written_text(snapshot.Text, words);
            text.erase(text.find_last_not_of(" \t") + 1);
            if (text.find('"') == std::string::npos)
                actions.push_back(edit_action(snapshot, "Quote the comment",
                                              Span{words.From, words.From + static_cast<std::int64_t>(text.size())},
                                              "\"" + text + "\""));
        }
    }
    // The source line, made from the source on disk, right after the header.
    const std::int64_t header_line = lsp::position_of(snapshot.Text, snapshot.Lines, outline.HeaderEnd).Line;
    if (outline.HeaderRead && !outline.SourceLineGiven && first_line <= header_line + 1) {
        const FileSums sums = sum_file(beside(snapshot.Folder, outline.Source));
        if (sums.Known) {
            const std::string end_of_line = snapshot.Text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
            actions.push_back(edit_action(snapshot, "Add the source line of " + hc::quoted(outline.Source),
                                          Span{outline.HeaderEnd, outline.HeaderEnd},
                                          end_of_line + source_line_for(sums)));
        }
    }
    return actions;
}

// --- The session

json capabilities() {
    return json{{"positionEncoding", "utf-16"},
                {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
                {"hoverProvider", true},
                {"definitionProvider", true},
                {"documentSymbolProvider", true},
                {"completionProvider", {{"triggerCharacters", json::array({" ", "D", "+"})}}},
                {"inlayHintProvider", true},
                {"codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}}}};
}

void note_roots(Server& server, const json& params) {
    std::string path;
    const json* folders = member(params, "workspaceFolders");
    if (folders != nullptr && folders->is_array()) {
        for (const json& folder : *folders) {
            std::string uri;
            if (text_member(folder, "uri", uri) && path_of_uri(uri, path)) server.Roots.push_back(path);
        }
    }
    std::string root;
    if (server.Roots.empty() && text_member(params, "rootUri", root) && path_of_uri(root, path)) server.Roots.push_back(path);
}

std::string id_key(const json& id) { return id.dump(); }

bool params_are_object(const json& message) {
    const json* params = member(message, "params");
    return params != nullptr && params->is_object();
}

// A request on a document, answered.
void answer_request(Server& server, const std::string& method, const json& id, const json& params) {
    if (method == "textDocument/hover") answer(server, id, hover(server, params));
    else if (method == "textDocument/definition") answer(server, id, definition(server, params));
    else if (method == "textDocument/documentSymbol") answer(server, id, document_symbols(server, params));
    else if (method == "textDocument/completion") answer(server, id, completion(server, params));
    else if (method == "textDocument/inlayHint") answer(server, id, inlay_hints(server, params));
    else answer(server, id, code_actions(server, params));
}

void handle_request(Server& server, const std::string& method, const json& id, const json& message) {
    if (server.Cancelled.erase(id_key(id)) > 0) {
        refuse(server, id, code::CANCELLED, "Request cancelled");
        return;
    }
    if (method == "initialize") {
        if (server.Initialized) {
            refuse(server, id, code::INVALID_REQUEST, "Server already initialized");
            return;
        }
        if (!params_are_object(message)) {
            refuse(server, id, code::INVALID_PARAMS, "initialize needs its parameters");
            return;
        }
        note_roots(server, message["params"]);
        server.Initialized = true;
        answer(server, id, json{{"capabilities", capabilities()}, {"serverInfo", {{"name", "hackcomp"}}}});
        return;
    }
    if (!server.Initialized) {
        refuse(server, id, code::NOT_INITIALIZED, "Server not initialized");
        return;
    }
    if (server.ShutDown) {
        refuse(server, id, code::INVALID_REQUEST, "Server shut down");
        return;
    }
    if (method == "shutdown") {
        server.ShutDown = true;
        answer(server, id, nullptr);
        return;
    }
    static const std::set<std::string> ANSWERED = {"textDocument/hover",         "textDocument/definition",
                                                   "textDocument/documentSymbol", "textDocument/completion",
                                                   "textDocument/inlayHint",     "textDocument/codeAction"};
    if (ANSWERED.count(method) == 0) {
        refuse(server, id, code::METHOD_NOT_FOUND, "Method not found: " + method);
        return;
    }
    if (!params_are_object(message) || member(message["params"], "textDocument") == nullptr) {
        refuse(server, id, code::INVALID_PARAMS, method + " needs a textDocument among its parameters");
        return;
    }
    answer_request(server, method, id, message["params"]);
}

void handle_notification(Server& server, const std::string& method, const json& message) {
    const json* params = member(message, "params");
    static const json NONE = json::object();
    const json& given = params != nullptr ? *params : NONE;
    if (method == "$/cancelRequest") {
        const json* id = member(given, "id");
        if (id != nullptr) server.Cancelled.insert(id_key(*id));
        return;
    }
    if (!server.Initialized || server.ShutDown) return;
    if (method == "textDocument/didOpen") open_document(server, given);
    else if (method == "textDocument/didChange") change_document(server, given);
    else if (method == "textDocument/didClose") close_document(server, given);
}

enum class Session : std::uint8_t { GoOn, Exit };

Session handle_message(Server& server, const std::string& body) {
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        refuse(server, nullptr, code::PARSE_ERROR, "Parse error: the message is no JSON");
        return Session::GoOn;
    }
    std::string method;
    const json* id = member(message, "id");
    const bool valid_id = id != nullptr && (id->is_number_integer() || id->is_string());
    if (!message.is_object() || !text_member(message, "method", method)) {
        // A response to a request of ours would come here; the server sends none.
        if (message.is_object() && (member(message, "result") != nullptr || member(message, "error") != nullptr)) return Session::GoOn;
        refuse(server, valid_id ? *id : json(nullptr), code::INVALID_REQUEST, "Invalid request: no method");
        return Session::GoOn;
    }
    if (method == "exit") return Session::Exit;
    if (id == nullptr) {
        handle_notification(server, method, message);
        return Session::GoOn;
    }
    if (!valid_id) {
        refuse(server, nullptr, code::INVALID_REQUEST, "Invalid request: its id is no number or string");
        return Session::GoOn;
    }
    handle_request(server, method, *id, message);
    return Session::GoOn;
}

// Requests cancelled before they are reached: the frames already received
// are read before any is answered.
void note_cancellations(Server& server, const std::vector<std::string>& bodies) {
    for (const std::string& body : bodies) {
        if (body.find("$/cancelRequest") == std::string::npos) continue;
        json message = json::parse(body, nullptr, false);
        std::string method;
        if (!text_member(message, "method", method) || method != "$/cancelRequest") continue;
        const json* params = member(message, "params");
        const json* id = params == nullptr ? nullptr : member(*params, "id");
        if (id != nullptr) server.Cancelled.insert(id_key(*id));
    }
}

void end_checker(Server& server) {
    if (!server.CheckerStarted) return;
    {
        MonitorLock lock(*server.Shared);
        server.Ending = true;
        wake_all(*server.Shared);
    }
    join_thread(server.Checker);
    server.CheckerStarted = false;
}

int serve(Server& server) {
    lsp::FrameReader reader;
    std::vector<char> block(1 << 16);
    const FileHandle input = standard_input_file();
    for (;;) {
        const std::int32_t got = read_bytes(input, block.data(), static_cast<std::int32_t>(block.size()));
        if (got <= 0) return server.ShutDown ? 0 : 1;
        lsp::feed(reader, block.data(), static_cast<std::size_t>(got));
        std::vector<std::string> bodies;
        std::string body, problem;
        for (;;) {
            const lsp::FrameStep step = lsp::next_frame(reader, body, problem);
            if (step == lsp::FrameStep::NeedMore) break;
            if (step == lsp::FrameStep::Skipped) tell(server, "Frame skipped: " + problem);
            else bodies.push_back(std::move(body));
        }
        note_cancellations(server, bodies);
        for (const std::string& message : bodies) {
            Session session = Session::GoOn;
            try {
                session = handle_message(server, message);
            } catch (const std::bad_alloc&) {
                tell(server, "Out of memory answering a message; it is dropped");
            }
            if (session == Session::Exit) return server.ShutDown ? 0 : 1;
        }
    }
}

}  // namespace

int run_language_server(const char* program) {
    use_binary_standard_streams();
    // Every check makes and frees the buffers of a script's text, outline and
    // records: kept, they are not faulted in again on the next keystroke.
    keep_freed_memory(std::size_t{256} << 20);
    Server server;
    server.Program = program;
    server.CheckerStarted = start_thread(server.Checker, [&server] { run_checker(server); });
    if (!server.CheckerStarted) {
        tell(server, "Can't start the checking thread");
        return 1;
    }
    const int status = serve(server);
    end_checker(server);
    return status;
}

}  // namespace hc
