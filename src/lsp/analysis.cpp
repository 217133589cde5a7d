#include "lsp/analysis.h"

#include <algorithm>
#include <new>

#include "builder/build_driver.h"
#include "platform/platform.h"
#include "text/printable.h"

namespace hc::lsp {

std::shared_ptr<const Analysis> analyze(const std::string& folder, const std::string& text, std::int64_t version,
                                        KnownStreams* known) {
    auto analysis = std::make_shared<Analysis>();
    analysis->Version = version;
    analysis->Text = text;
    analysis->Lines = lines_of(text);
    // The outline is read beside the dry run, on a thread of its own: both
    // only read the text.
    std::shared_ptr<const ScriptOutline> outline;
    Thread reader;
    const bool beside = start_thread(reader, [&] {
        try {
            outline = std::make_shared<const ScriptOutline>(outline_script(analysis->Text));
        } catch (const std::bad_alloc&) {
            // Made again below, where running out of memory is reported.
        }
    });
    BuildOptions options;
    options.DryRun = true;
    options.Located = true;
    options.PlainMessages = false;
    options.ScriptText = &analysis->Text;
    options.Findings = &analysis->Findings;
    options.RecordsOut = &analysis->Records;
    options.Known = known;
    if (change_folder(folder.c_str()))
        run_build(options);
    else
        analysis->Findings.push_back(Finding{FindingKind::Error, "Can't change to folder " + quoted(folder), Place{}});
    if (beside) join_thread(reader);
    analysis->Outline = outline ? outline : std::make_shared<const ScriptOutline>(outline_script(analysis->Text));
    return analysis;
}

namespace {

// A finding's place as a span of the text: the token it points at, at least
// one character; none for a finding without a place.
Span finding_span(const std::string& text, const Place& at) {
    if (at.Line == 0) return Span{0, 0};
    const auto size = static_cast<std::int64_t>(text.size());
    const std::int64_t from = std::min(at.Offset, size);
    return Span{from, std::max(token_end(text, from), std::min(from + 1, size))};
}

}  // namespace

std::vector<EditorDiagnostic> editor_diagnostics(const Analysis& analysis) {
    const std::string& text = analysis.Text;
    std::vector<EditorDiagnostic> shown;
    for (const Finding& finding : analysis.Findings) {
        if (finding.Kind == FindingKind::Note) {
            if (!shown.empty()) shown.back().Notes.push_back(RelatedNote{finding_span(text, finding.At), finding.Text});
            continue;
        }
        shown.push_back(EditorDiagnostic{
            finding_span(text, finding.At),
            finding.Kind == FindingKind::Error ? DiagnosticSeverity::Error : DiagnosticSeverity::Warning,
            finding.Text,
            {}});
    }
    const BuildStop& stop = analysis.Records.Stop;
    if (!stop.Stopped || stop.Line == 0) return shown;
    const ScriptOutline& outline = *analysis.Outline;
    for (std::size_t i = 0; i < outline.Warnings.size(); ++i) {
        if (outline.WarningLines[i] <= stop.Line) continue;
        const FormWarning& warning = outline.Warnings[i];
        shown.push_back(
            EditorDiagnostic{finding_span(text, warning.At),
                             DiagnosticSeverity::Information,
                             warning.Text + " (not reached: the build stops at line " + std::to_string(stop.Line) + ")",
                             {}});
    }
    return shown;
}

const PlacementRow* row_of_line(const Analysis& analysis, std::int32_t line) {
    for (const PlacementRow& row : analysis.Records.Rows)
        if (row.Line == line) return &row;
    return nullptr;
}

}  // namespace hc::lsp
