// hackcomp --lsp: a language server over standard input and output. It
// checks the editor's unsaved text as --check would, on a thread of its own
// and a moment after the typing stops, and answers requests from the last
// check and the text itself, so that no request waits for a dry run. It
// never writes a file.
#pragma once

namespace hc {

// Serves until exit or the end of standard input. Returns the exit status:
// 0 after shutdown, 1 when the client went away without it.
int run_language_server(const char* program);

}  // namespace hc
