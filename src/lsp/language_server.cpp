#include "lsp/language_server.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/analysis.h"
#include "lsp/file_uris.h"
#include "lsp/frames.h"
#include "lsp/protocol_json.h"
#include "lsp/requests.h"
#include "lsp/script_outline.h"
#include "placement/placement_records.h"
#include "platform/platform.h"
#include "script/script_commands.h"
#include "text/printable.h"

namespace hc {
namespace {

using json = nlohmann::json;
using lsp::Analysis;
using lsp::folder_of;
using lsp::LinePosition;
using lsp::member;
using lsp::number_member;
using lsp::OutlineCommand;
using lsp::path_of_uri;
using lsp::ScriptOutline;
using lsp::Span;
using lsp::text_member;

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

// --- Documents and where their files are

struct Document {
    std::string Uri;
    std::string Path;    // the script's file
    std::string Folder;  // where its names are looked for
    std::shared_ptr<const std::string> Text = std::make_shared<const std::string>();
    std::int64_t Version = 0;
    bool Checked = true;  // false: too large to check as it is typed
    std::shared_ptr<const Analysis> Last;
    // The outline of Text, made when a request needs it.
    std::shared_ptr<const ScriptOutline> Outline;
    std::int64_t OutlineVersion = -1;
    std::shared_ptr<const lsp::TextLines> Lines;
};

// --- The server's state, shared by the reading thread and the checker

struct Server {
    const char* Program = "hackcomp";
    bool Initialized = false;
    bool ShutDown = false;
    std::vector<std::string> Roots;      // the workspace folders' paths
    MonitorPtr Shared = make_monitor();  // guards Documents, Queue, Ending
    std::map<std::string, Document> Documents;
    std::deque<std::string> Queue;     // documents to check, each once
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
    send(server,
         json{{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", std::move(params)}});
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
        std::string uri, folder;
        std::shared_ptr<const std::string> text;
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
            analysis = lsp::analyze(folder, *text, version, &server.Streams);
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
    document.Text = std::make_shared<const std::string>(std::move(text));
    document.Checked = document.Text->size() <= MOST_CHECKED;
    if (!document.Checked)
        tell(server, "Script " + hc::quoted(document.Path) + " of " + std::to_string(document.Text->size()) +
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
        tell(server,
             "Document " + hc::quoted(uri) + " is no file: its data files cannot be found, so it is not checked");
        return;
    }
    if (!inside_roots(server, document.Path))
        tell(server,
             "Document " + hc::quoted(document.Path) + " is outside the workspace; its files are looked for beside it");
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
    std::string text = *document.Text;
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

// --- Requests on a document: each holds a share of what it needs, taken
// under the lock, so that the checker never waits for it.

bool snapshot_of(Server& server, const json& params, lsp::Snapshot& snapshot) {
    const json* item = member(params, "textDocument");
    if (item == nullptr || !text_member(*item, "uri", snapshot.Uri)) return false;
    MonitorLock lock(*server.Shared);
    const auto found = server.Documents.find(snapshot.Uri);
    if (found == server.Documents.end()) return false;
    Document& document = found->second;
    const bool checked =
        document.Last && document.Last->Version == document.Version && document.Last->Text == *document.Text;
    if (document.OutlineVersion != document.Version || !document.Outline) {
        // The check of this very text made one already.
        document.Outline = checked ? document.Last->Outline
                                   : std::make_shared<const ScriptOutline>(lsp::outline_script(*document.Text));
        document.Lines = checked ? std::shared_ptr<const lsp::TextLines>(document.Last, &document.Last->Lines)
                                 : std::make_shared<const lsp::TextLines>(lsp::lines_of(*document.Text));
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

// --- The session

json capabilities() {
    return json{
        {"positionEncoding", "utf-16"},   {"textDocumentSync", {{"openClose", true}, {"change", 1}}},
        {"hoverProvider", true},          {"definitionProvider", true},
        {"documentSymbolProvider", true}, {"completionProvider", {{"triggerCharacters", json::array({" ", "D", "+"})}}},
        {"inlayHintProvider", true},      {"codeActionProvider", {{"codeActionKinds", json::array({"quickfix"})}}}};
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
    if (server.Roots.empty() && text_member(params, "rootUri", root) && path_of_uri(root, path))
        server.Roots.push_back(path);
}

std::string id_key(const json& id) { return id.dump(); }

bool params_are_object(const json& message) {
    const json* params = member(message, "params");
    return params != nullptr && params->is_object();
}

// A request on a document, answered.
void answer_request(Server& server, const std::string& method, const json& id, const json& params) {
    lsp::Snapshot snapshot;
    const bool open = snapshot_of(server, params, snapshot);
    // A document that is not open has nothing to show.
    if (method == "textDocument/hover")
        answer(server, id, open ? lsp::hover(snapshot, params) : json(nullptr));
    else if (method == "textDocument/definition")
        answer(server, id, open ? lsp::definition(snapshot, params) : json(nullptr));
    else if (method == "textDocument/documentSymbol")
        answer(server, id, open ? lsp::document_symbols(snapshot) : json::array());
    else if (method == "textDocument/completion")
        answer(server, id, open ? lsp::completion(snapshot, params) : json::array());
    else if (method == "textDocument/inlayHint")
        answer(server, id, open ? lsp::inlay_hints(snapshot) : json::array());
    else
        answer(server, id, open ? lsp::code_actions(snapshot, params) : json::array());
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
    static const std::set<std::string> ANSWERED = {"textDocument/hover",          "textDocument/definition",
                                                   "textDocument/documentSymbol", "textDocument/completion",
                                                   "textDocument/inlayHint",      "textDocument/codeAction"};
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
    if (method == "$/cancelRequest") return;  // noted before its batch was answered
    if (!server.Initialized || server.ShutDown) return;
    if (method == "textDocument/didOpen")
        open_document(server, given);
    else if (method == "textDocument/didChange")
        change_document(server, given);
    else if (method == "textDocument/didClose")
        close_document(server, given);
}

enum class Session : std::uint8_t { GoOn, Exit };

Session handle_message(Server& server, const json& message) {
    if (message.is_discarded()) {
        refuse(server, nullptr, code::PARSE_ERROR, "Parse error: the message is no JSON");
        return Session::GoOn;
    }
    std::string method;
    const json* id = member(message, "id");
    const bool valid_id = id != nullptr && (id->is_number_integer() || id->is_string());
    if (!message.is_object() || !text_member(message, "method", method)) {
        // A response to a request of ours would come here; the server sends none.
        if (message.is_object() && (member(message, "result") != nullptr || member(message, "error") != nullptr))
            return Session::GoOn;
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

// A frame's body parsed; one that does not fit in memory is dropped.
void take_message(Server& server, const std::string& body, std::vector<json>& messages) {
    try {
        messages.push_back(json::parse(body, nullptr, false));
    } catch (const std::bad_alloc&) {
        tell(server, "Out of memory reading a message; it is dropped");
    }
}

// Requests cancelled before they are reached: the frames already received
// are read before any is answered.
void note_cancellations(Server& server, const std::vector<json>& messages) {
    for (const json& message : messages) {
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
        std::vector<json> messages;
        std::string body, problem;
        for (;;) {
            const lsp::FrameStep step = lsp::next_frame(reader, body, problem);
            if (step == lsp::FrameStep::NeedMore) break;
            if (step == lsp::FrameStep::Skipped)
                tell(server, "Frame skipped: " + problem);
            else
                take_message(server, body, messages);
        }
        note_cancellations(server, messages);
        for (const json& message : messages) {
            Session session = Session::GoOn;
            try {
                session = handle_message(server, message);
            } catch (const std::bad_alloc&) {
                tell(server, "Out of memory answering a message; it is dropped");
            }
            if (session == Session::Exit) return server.ShutDown ? 0 : 1;
        }
        // Requests are answered in the order they come, so a cancellation
        // not used by now was of a request answered before it came.
        server.Cancelled.clear();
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
