// The command line of both programs: a build, --pack or --unpack. Every
// option is one row of one table in options.cpp, with its spellings, its
// value, the commands it belongs to and its help; one parse fills one
// CommandLine, and the usage text is made from the same rows.
#pragma once

#include <string>
#include <vector>

#include "apply/apply_command.h"
#include "builder/build_options.h"
#include "pack/codec_commands.h"

namespace hc {

enum class Request { Run, Help, Version, Mistake };
enum class Command { Build, Pack, Unpack, Apply };

struct CommandLine {
    Request What = Request::Run;
    Command Which = Command::Build;
    BuildOptions Build;
    PackRequest Pack;
    UnpackRequest Unpack;
    ApplyRequest Apply;
    bool LanguageServer = false;       // --lsp: serve an editor instead of building
    std::vector<std::string> Folders;  // -C: each changed to in turn, from the one before
    std::string Mistake;               // for Request::Mistake: what is wrong, one line
    std::vector<std::string> Ignored;  // a build's arguments that are no options
};

// Reads the arguments after the program's name. --help and --version win
// wherever they stand; otherwise the first mistake ends the parse. In a
// build, arguments that are no options are ignored, as they always were.
CommandLine parse_command_line(const char* program, int argc, const char* const* argv);

std::string usage_text(const char* program);
std::string version_text(const char* program);

// What a program's main does: the arguments, then the build or the codec
// command. Returns the exit status: 0, 1 when a message was reported (or,
// with --strict, a warning), 2 for a mistake in the command line (then no
// file is touched).
int run_program(const char* program, int argc, const char* const* argv);

}  // namespace hc
