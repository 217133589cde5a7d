// The requests an editor makes of one document: hover, definition,
// symbols, completion, inlay hints and quick fixes. Each answers from a
// snapshot of the document taken under the server's lock, so that the
// checker never waits for it, and never runs a dry run itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lsp/analysis.h"
#include "lsp/protocol_json.h"
#include "lsp/script_outline.h"

namespace hc::lsp {

// A document as a request found it. The text and its lines are shared with
// the document, not copied: a request on a long script costs what it reads.
struct Snapshot {
    std::string Uri, Folder;
    std::shared_ptr<const std::string> Text;
    std::int64_t Version = 0;
    std::shared_ptr<const Analysis> Last;  // null unless it checked this very text
    std::shared_ptr<const ScriptOutline> Outline;
    std::shared_ptr<const TextLines> Lines;

    const std::string& text() const { return *Text; }
    const TextLines& lines() const { return *Lines; }
};

json hover(const Snapshot& snapshot, const json& params);
json definition(const Snapshot& snapshot, const json& params);
json document_symbols(const Snapshot& snapshot);
json completion(const Snapshot& snapshot, const json& params);
json inlay_hints(const Snapshot& snapshot);
json code_actions(const Snapshot& snapshot, const json& params);

}  // namespace hc::lsp
