// A dry run of an editor's text, as --check would run it on the text saved
// as conf.txt in its folder: the messages, warnings and notes with their
// places, and the placement records, which say where each D lands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "files/known_streams.h"
#include "lsp/script_outline.h"
#include "placement/placement_records.h"

namespace hc::lsp {

struct Analysis {
    std::int64_t Version = 0;
    std::string Text;  // the text checked
    TextLines Lines;
    std::shared_ptr<const ScriptOutline> Outline;
    std::vector<Finding> Findings;
    PlacementRecords Records;
};

// Runs the dry run in folder, which becomes the current folder: only one
// analysis runs at a time, and nothing else in the process may rely on the
// current folder. The streams known from the analyses before stand for
// encoding the files that did not change; those encoded are added.
std::shared_ptr<const Analysis> analyze(const std::string& folder, const std::string& text, std::int64_t version,
                                        KnownStreams* known);

// What an editor shows of the findings: each message and warning over the
// token it points at, with the notes that follow it; then the form
// warnings of the commands after the point where the build stops, which it
// never reaches, as information that says so.
enum class DiagnosticSeverity : std::uint8_t { Error = 1, Warning = 2, Information = 3 };
struct RelatedNote {
    Span At;
    std::string Text;
};
struct EditorDiagnostic {
    Span At;
    DiagnosticSeverity Severity = DiagnosticSeverity::Error;
    std::string Text;
    std::vector<RelatedNote> Notes;
};
std::vector<EditorDiagnostic> editor_diagnostics(const Analysis& analysis);

// The records' row for a command's line, or null.
const PlacementRow* row_of_line(const Analysis& analysis, std::int32_t line);

}  // namespace hc::lsp
