#include "cli/options.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>

#include "builder/build_driver.h"
#include "lsp/language_server.h"
#include "watch/watch_loop.h"
#include "patch/patch_files.h"
#include "text/printable.h"

namespace hc {
namespace {

// The commands an option belongs to.
enum CommandSet : unsigned {
    BUILD = 1u << static_cast<unsigned>(Command::Build),
    PACK = 1u << static_cast<unsigned>(Command::Pack),
    UNPACK = 1u << static_cast<unsigned>(Command::Unpack),
    APPLY = 1u << static_cast<unsigned>(Command::Apply),
    CODEC = PACK | UNPACK,
    EVERY = BUILD | PACK | UNPACK | APPLY,
};

constexpr std::int64_t MAX_WORKERS = 256;

// What an option takes after it: Files two names (IN OUT), Patch a patch
// file's name, ThreeFiles three (PATCH IN OUT).
enum class Value { None, Text, Files, ThreeFiles, Patch, Mode, Number };

// The values of one option as given, checked.
struct Given {
    const char* Text[3] = {nullptr, nullptr, nullptr};
    std::int64_t Number = 0;
    int Mode = 'Z';
};

struct Option {
    const char* Names[3];   // spellings; unused ones are null
    Value Takes;
    const char* ValueName;  // in the help and in "needs" messages
    unsigned Commands;
    void (*Set)(CommandLine& line, const Given& given);
    const char* Help;
};

void set_dry_run(CommandLine& line, const Given&) {
    line.Build.DryRun = true;
    line.Build.Located = true;
    line.Build.PlainMessages = false;
    line.Build.Summary = true;
}

void set_verbose(CommandLine& line, const Given&) {
    line.Build.Located = true;
    line.Build.Summary = true;
    line.Apply.Verbose = true;
}

void set_strict(CommandLine& line, const Given& given) {
    set_verbose(line, given);
    line.Build.Strict = true;
}

void set_apply(CommandLine& line, const Given& given) {
    line.Which = Command::Apply;
    line.Apply.Patch = given.Text[0];
    line.Apply.Input = given.Text[1];
    line.Apply.Output = given.Text[2];
}

void set_files(CommandLine& line, Command which, const Given& given) {
    line.Which = which;
    std::string& input = which == Command::Pack ? line.Pack.Input : line.Unpack.Input;
    std::string& output = which == Command::Pack ? line.Pack.Output : line.Unpack.Output;
    input = given.Text[0];
    output = given.Text[1];
}

const Option OPTIONS[] = {
    {{"-h", "--help", "/?"}, Value::None, nullptr, EVERY, [](CommandLine&, const Given&) {},
     "show this help and exit"},
    {{"--version"}, Value::None, nullptr, EVERY, [](CommandLine&, const Given&) {},
     "show the name and version and exit"},
    {{"-C"}, Value::Text, "DIR", EVERY,
     [](CommandLine& line, const Given& given) { line.Folders.emplace_back(given.Text[0]); },
     "change to folder DIR first (a second -C from the first, as make and git take it), then everything as "
     "usual: conf.txt and every name are found from there"},
    {{"--check"}, Value::None, nullptr, BUILD, set_dry_run,
     "dry run: read and evaluate the whole script, open, read and encode every data file, report every "
     "message and warning with its place; create and change no file; exit 1 when a build would report a "
     "message"},
    {{"-v", "--verbose"}, Value::None, nullptr, BUILD | APPLY, set_verbose,
     "build, and report every message and warning with its place on standard error, then one line on "
     "what the build did; with --apply, one line on the file written, its size and CRC32"},
    {{"--strict"}, Value::None, nullptr, BUILD, set_strict,
     "as -v, and exit 1 when any warning was reported; with --check it stays a dry run"},
    {{"-j", "--jobs"}, Value::Number, "N", BUILD,
     [](CommandLine& line, const Given& given) { line.Build.Workers = static_cast<int>(given.Number); },
     "encode data files on N workers ahead of the build (default: one per core; -j 1: none, each file in its "
     "turn); the build's output is the same whatever N"},
    {{"--patch"}, Value::Patch, "FILE", BUILD,
     [](CommandLine& line, const Given& given) { line.Build.PatchFile = given.Text[0]; },
     "after a build that reported no error, write a patch from the source to the destination into FILE: "
     "a BPS patch for a name ending in .bps, an IPS patch for .ips (destinations up to 16 MiB)"},
    {{"--no-source-check"}, Value::None, nullptr, BUILD,
     [](CommandLine& line, const Given&) { line.Build.SourceCheck = false; },
     "build even when the source is not the file the script's source line states"},
    {{"--watch"}, Value::None, nullptr, BUILD,
     [](CommandLine& line, const Given&) {
         line.Build.Watch = true;
         line.Build.Located = true;
         line.Build.PlainMessages = false;
         line.Build.Summary = true;
     },
     "build, then build again whenever conf.txt, the source or a data file the build read changes, until "
     "Ctrl-C; messages and warnings as --check shows them, and one line on each build"},
    {{"--lsp"}, Value::None, nullptr, BUILD, [](CommandLine& line, const Given&) { line.LanguageServer = true; },
     "instead of a build, serve an editor over standard input and output (the Language Server Protocol): "
     "the script's problems as it is typed, where each D lands, and more; nothing is written"},
    {{"--poll"}, Value::None, nullptr, BUILD, [](CommandLine& line, const Given&) { line.Build.Poll = true; },
     "with --watch: look at the files' sizes and times in turn instead of waiting for the system's "
     "notifications, which network drives do not give"},
    {{"--map"}, Value::Text, "FILE", BUILD,
     [](CommandLine& line, const Given& given) { line.Build.MapFile = given.Text[0]; },
     "after the build, write where each D placed its data and what O wrote into the archive table to "
     "FILE (- for standard output): a table of text, an HTML page for a name ending in .html, JSON for .json"},
    {{"--pack"}, Value::Files, "IN OUT", PACK,
     [](CommandLine& line, const Given& given) { set_files(line, Command::Pack, given); },
     "instead of a build, write IN packed as D IN ... Z (or A) places it into OUT (- for standard "
     "output)"},
    {{"--unpack"}, Value::Files, "IN OUT", UNPACK,
     [](CommandLine& line, const Given& given) { set_files(line, Command::Unpack, given); },
     "instead of a build, decode the stream at OFFSET in IN (default 0) into OUT (- for standard output); "
     "in mode A it ends after its 2-byte length, in mode Z after --length bytes, once --size bytes are "
     "decoded or at the end of IN"},
    {{"--apply"}, Value::ThreeFiles, "PATCH IN OUT", APPLY, set_apply,
     "instead of a build, apply the BPS or IPS patch PATCH to IN and write the result to OUT; a BPS patch "
     "refuses an IN that is not its source, and its result is checked before OUT is written"},
    {{"--mode"}, Value::Mode, "Z|A", CODEC,
     [](CommandLine& line, const Given& given) { line.Pack.Mode = line.Unpack.Mode = given.Mode; },
     "the stream alone (Z, the default) or behind its 2-byte length (A)"},
    {{"--at"}, Value::Number, "OFFSET", UNPACK,
     [](CommandLine& line, const Given& given) { line.Unpack.At = given.Number; },
     "where the stream (in mode A its length) starts in IN"},
    {{"--length"}, Value::Number, "N", UNPACK,
     [](CommandLine& line, const Given& given) { line.Unpack.Length = given.Number; },
     "mode Z: the stream's length in bytes"},
    {{"--size"}, Value::Number, "N", UNPACK,
     [](CommandLine& line, const Given& given) { line.Unpack.Size = given.Number; },
     "stop once N bytes are decoded; they must be there"},
};

const Option* find_option(const std::string& name) {
    for (const Option& option : OPTIONS)
        for (const char* spelling : option.Names)
            if (spelling != nullptr && name == spelling) return &option;
    return nullptr;
}

// Rows are told apart by where they stand, never by their functions, which
// a linker may merge when their bodies are the same.
bool is_help(const Option& option) { return &option == find_option("--help"); }
bool is_version(const Option& option) { return &option == find_option("--version"); }
bool is_workers(const Option& option) { return &option == find_option("--jobs"); }

// The options that are commands of their own on files: --pack IN OUT,
// --unpack IN OUT, --apply PATCH IN OUT.
bool names_files(const Option& option) { return option.Takes == Value::Files || option.Takes == Value::ThreeFiles; }

int values_taken(Value takes) {
    switch (takes) {
        case Value::None: return 0;
        case Value::Files: return 2;
        case Value::ThreeFiles: return 3;
        default: return 1;
    }
}


// A digit of a number on the command line, or -1.
int argument_digit(char c, std::uint32_t base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<std::uint32_t>(value) < base ? value : -1;
}

// An option's number: decimal, or hexadecimal after 0x; no sign, at least
// one digit, below 2^62.
bool parse_argument_number(const char* text, std::int64_t& value) {
    std::uint32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') return false;
    value = 0;
    for (; *text != '\0'; ++text) {
        int digit = argument_digit(*text, base);
        if (digit < 0) return false;
        value = value * base + digit;
        if (value >= (std::int64_t{1} << 62)) return false;
    }
    return true;
}

struct Parse {
    CommandLine Line;
    int Argc = 0;
    const char* const* Argv = nullptr;
    int Next = 1;
    bool OptionsEnded = false;  // after "--" everything is a name
    std::vector<std::pair<const Option*, std::string>> Given;  // each option as spelled, in order
    std::vector<std::string> Operands;
};

bool mistake(Parse& parse, const std::string& what) {
    parse.Line.What = Request::Mistake;
    parse.Line.Mistake = what;
    return false;
}

// An argument read as an option: its spelling, and where a value joined to
// it starts (--name=value, -CDIR), if one is.
struct Spelling {
    std::string Name;
    std::size_t ValueAt = std::string::npos;
    bool AfterEquals = false;
};

Spelling spelling_of(const std::string& argument) {
    std::size_t equals = argument.find('=');
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos)
        return {argument.substr(0, equals), equals + 1, true};
    if (argument.size() > 2 && argument[1] != '-' && find_option(argument) == nullptr)
        return {argument.substr(0, 2), 2, false};
    return {argument};
}

// Whether an argument is an option's spelling, with or without a value
// joined to it.
bool looks_like_option(const std::string& argument) {
    return argument.size() >= 2 && argument[0] == '-' && find_option(spelling_of(argument).Name) != nullptr;
}

// The next value of an option: joined to it, or the next argument (after a
// "--" that ends the options). Never an option, never empty.
bool take_value(Parse& parse, const std::string& spelled, const Option& option, const char*& joined,
                const char*& value) {
    if (joined != nullptr) {
        value = joined;
        joined = nullptr;
    } else {
        if (!parse.OptionsEnded && parse.Next < parse.Argc && std::strcmp(parse.Argv[parse.Next], "--") == 0) {
            parse.OptionsEnded = true;
            ++parse.Next;
        }
        value = parse.Next < parse.Argc ? parse.Argv[parse.Next++] : nullptr;
        if (value != nullptr && !parse.OptionsEnded && looks_like_option(value))
            return mistake(parse, "option " + quoted(spelled) + " needs " + option.ValueName + ", not the option " +
                                      quoted(value));
    }
    if (value == nullptr || *value == '\0')
        return mistake(parse, "option " + quoted(spelled) + " needs " + option.ValueName);
    return true;
}

bool check_value(Parse& parse, const std::string& spelled, const Option& option, Given& given) {
    const char* value = given.Text[0];
    if (option.Takes == Value::Mode) {
        if (std::strcmp(value, "Z") != 0 && std::strcmp(value, "A") != 0)
            return mistake(parse, "option " + quoted(spelled) + " takes Z or A, not " + quoted(value));
        given.Mode = value[0];
    }
    PatchFormat format;
    if (option.Takes == Value::Patch && !patch_format_of(value, format))
        return mistake(parse, "option " + quoted(spelled) + " takes a name ending in .bps or .ips, not " +
                                  quoted(value));
    if (option.Takes == Value::ThreeFiles && std::strcmp(given.Text[2], "-") == 0)
        return mistake(parse, "option " + quoted(spelled) + " writes OUT whole: it takes a file, not standard output");
    // A number below the range is a number all the same: out of range.
    std::int64_t negated = 0;
    const bool negative = option.Takes == Value::Number && value[0] == '-' && parse_argument_number(value + 1, negated);
    if (negative && !is_workers(option))
        return mistake(parse, "option " + quoted(spelled) + " takes a number of 0 or more, not " + quoted(value));
    if (option.Takes == Value::Number && !negative && !parse_argument_number(value, given.Number))
        return mistake(parse, "option " + quoted(spelled) + " takes a decimal or 0x-hexadecimal number, not " +
                                  quoted(value));
    if (negative) given.Number = -negated;
    // Workers: at least one, and no more than threads are worth.
    if (is_workers(option) && (given.Number < 1 || given.Number > MAX_WORKERS))
        return mistake(parse, "option " + quoted(spelled) + " takes a number of workers from 1 to " +
                                  std::to_string(MAX_WORKERS) + ", not " + quoted(value));
    return true;
}

// How many single-character edits (insertions, deletions, changes, swaps of
// two neighbours) turn one word into the other.
std::size_t edits_between(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// "; did you mean "--check"" for a spelling a slip away from an option's,
// as GCC and git offer; empty when none is near enough to be meant.
std::string suggestion_for(const std::string& argument) {
    const std::string name = argument.substr(0, argument.find('='));
    const char* best = nullptr;
    std::size_t fewest = 3;  // more edits than two are another word
    for (const Option& option : OPTIONS)
        for (const char* spelling : option.Names) {
            if (spelling == nullptr || std::strlen(spelling) < 3) continue;
            const std::size_t edits = edits_between(name, spelling);
            if (edits < fewest) {
                fewest = edits;
                best = spelling;
            }
        }
    return best == nullptr ? "" : "; did you mean " + quoted(best);
}

// One option and its values.
bool take_option(Parse& parse, const std::string& argument) {
    const Spelling spelling = spelling_of(argument);
    const std::string& name = spelling.Name;
    const char* joined = spelling.ValueAt == std::string::npos ? nullptr : parse.Argv[parse.Next - 1] + spelling.ValueAt;
    const Option* option = find_option(name);
    if (option == nullptr || (joined != nullptr && option->Takes == Value::None && !spelling.AfterEquals))
        return mistake(parse, "unknown option " + quoted(argument) + suggestion_for(argument));
    if (joined != nullptr && option->Takes == Value::None)
        return mistake(parse, "option " + quoted(name) + " takes no value");
    Given given;
    for (int i = 0; i < values_taken(option->Takes); ++i)
        if (!take_value(parse, name, *option, joined, given.Text[i])) return false;
    if (!check_value(parse, name, *option, given)) return false;
    const bool file_command = names_files(*option);
    const Command its = option->Commands == PACK ? Command::Pack : option->Commands == UNPACK ? Command::Unpack
                                                                                             : Command::Apply;
    if (file_command && parse.Line.Which != Command::Build && parse.Line.Which != its) {
        const bool codec = parse.Line.Which != Command::Apply && its != Command::Apply;
        return mistake(parse, codec ? "options \"--pack\" and \"--unpack\" do not go together"
                                    : "option \"--apply\" goes with no other command");
    }
    option->Set(parse.Line, given);
    parse.Given.emplace_back(option, name);
    return true;
}

// Whether every option given goes with the command, and what is left.
bool check_command(Parse& parse) {
    CommandLine& line = parse.Line;
    unsigned command = 1u << static_cast<unsigned>(line.Which);
    for (const auto& [option, spelled] : parse.Given) {
        if (option->Commands & command) continue;
        if (option->Commands == BUILD && line.Which == Command::Apply)
            return mistake(parse, "option " + quoted(spelled) + " does not go with --apply");
        if (option->Commands & BUILD)
            return mistake(parse, "option " + quoted(spelled) + " does not go with --pack or --unpack");
        if (option->Commands == UNPACK)
            return mistake(parse, "option " + quoted(spelled) + " needs --unpack");
        return mistake(parse, "option " + quoted(spelled) + " needs --pack or --unpack");
    }
    // A build ignores arguments that are no options, as it always did.
    if (line.Which == Command::Build) line.Ignored = parse.Operands;
    if (line.Which != Command::Build && !parse.Operands.empty())
        return mistake(parse, "unexpected argument " + quoted(parse.Operands.front()));
    if (line.LanguageServer) {
        for (const auto& [option, spelled] : parse.Given)
            if (spelled != "--lsp" && spelled != "-C")
                return mistake(parse, "option " + quoted(spelled) + " does not go with --lsp");
        if (line.Which != Command::Build) return mistake(parse, "option \"--lsp\" goes with no other command");
        if (!parse.Operands.empty()) return mistake(parse, "unexpected argument " + quoted(parse.Operands.front()));
    }
    if (line.Which == Command::Build && line.Build.Poll && !line.Build.Watch)
        return mistake(parse, "option \"--poll\" needs --watch");
    // A box holds the build until it is closed: builds on every save would
    // wait for clicks.
    if (line.Which == Command::Build && line.Build.Watch && reports_in_box())
        return mistake(parse, "option \"--watch\" does not go with " + std::string(line.Build.ProgramName) +
                                  ", whose messages wait in a box; use hackcomp --watch");
    if (line.Which == Command::Unpack && line.Unpack.Mode == 'A' && line.Unpack.Length != NOT_GIVEN)
        return mistake(parse, "option \"--length\" needs mode Z: in mode A the stream's length is read from IN");
    return true;
}

// --help and --version win wherever they stand before a "--".
Request asked_for(int argc, const char* const* argv) {
    Request asked = Request::Run;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const Option* option = find_option(argv[i]);
        if (option != nullptr && is_help(*option)) return Request::Help;
        if (option != nullptr && is_version(*option)) asked = Request::Version;
    }
    return asked;
}

// Help under an option: its words within 80 columns, indented.
void append_wrapped(std::string& text, const std::string& words, std::size_t indent) {
    constexpr std::size_t WIDTH = 79;
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < words.size();) {
        std::size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        pieces.push_back(words.substr(start, end - start));
        start = end + 1;
    }
    text.append(indent, ' ').append(wrapped_pieces(pieces, indent, indent, WIDTH, " ")).append("\n");
}

std::string spellings(const Option& option) {
    std::string names;
    for (const char* name : option.Names) {
        if (name == nullptr) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    if (option.ValueName != nullptr) names += std::string(" ") + option.ValueName;
    return names;
}

// "--pack IN OUT [--mode Z|A]": the command's own option, then the others
// that belong to it alone.
std::string synopsis(const char* program, unsigned command) {
    std::string line = std::string(program);
    if (command == BUILD) return line + " [OPTION]...";
    for (const Option& option : OPTIONS)
        if (option.Commands == command && names_files(option)) line.append(" ").append(spellings(option));
    for (const Option& option : OPTIONS)
        if ((option.Commands & command) && option.Commands != EVERY && !names_files(option))
            line.append(" [").append(spellings(option)).append("]");
    return line;
}

// A usage line within 80 columns: past them it breaks before an option in
// brackets and goes on under the first.
std::string usage_line(const std::string& lead, const std::string& words) {
    constexpr std::size_t WIDTH = 79;
    const std::size_t indent = lead.size() + words.find(' ') + 1;
    // A piece: up to the next bracketed option, or the whole rest.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < words.size();) {
        std::size_t end = words.find(" [", at + 1);
        if (end == std::string::npos) end = words.size();
        pieces.push_back(words.substr(at, end - at));
        at = end;
    }
    return lead + wrapped_pieces(pieces, lead.size(), indent - 1, WIDTH, "") + "\n";
}

void append_options(std::string& text, const char* title, unsigned commands) {
    text += std::string("\n") + title + "\n";
    // An option of more than one command is listed under the first of them
    // (-v, which --apply takes too, under the build's).
    const auto first_command = [](unsigned of) { return of & (~of + 1); };
    for (const Option& option : OPTIONS) {
        const bool listed = option.Commands == commands ||
                            (commands == CODEC && (option.Commands & CODEC) && option.Commands != EVERY) ||
                            (commands == BUILD && option.Commands != EVERY && first_command(option.Commands) == BUILD);
        if (!listed) continue;
        text += "  " + spellings(option) + "\n";
        append_wrapped(text, option.Help, 6);
    }
}

}  // namespace

CommandLine parse_command_line(const char* program, int argc, const char* const* argv) {
    Parse parse;
    parse.Argc = argc;
    parse.Argv = argv;
    parse.Line.Build.ProgramName = program;
    parse.Line.Pack.Program = program;
    parse.Line.Unpack.Program = program;
    parse.Line.Apply.Program = program;
    parse.Line.What = asked_for(argc, argv);
    if (parse.Line.What != Request::Run) return parse.Line;
    while (parse.Next < argc) {
        std::string argument = argv[parse.Next++];
        if (!parse.OptionsEnded && argument == "--") {
            parse.OptionsEnded = true;
            continue;
        }
        if (parse.OptionsEnded || argument.size() < 2 || argument[0] != '-') {
            parse.Operands.push_back(argument);
            continue;
        }
        if (!take_option(parse, argument)) return parse.Line;
    }
    check_command(parse);
    return parse.Line;
}

std::string usage_text(const char* program) {
    std::string text = "Usage: " + synopsis(program, BUILD) + "\n" + usage_line("  or:  ", synopsis(program, PACK)) +
                       usage_line("  or:  ", synopsis(program, UNPACK)) + usage_line("  or:  ", synopsis(program, APPLY));
    text += "Builds the hack that conf.txt in the current folder describes; or packs a file\n"
            "as D places it, or unpacks a stream from anywhere in a file; or applies a patch.\n";
    if (reports_in_box())
        append_wrapped(text,
                       std::string(program) + " shows each message that stops a build in a message box, which "
                                              "holds the build until it is closed; hackcomp writes them to "
                                              "standard output.",
                       0);
    append_options(text, "Options of every command:", EVERY);
    append_options(text, "Options of a build:", BUILD);
    append_options(text, "Options of --pack and --unpack:", CODEC);
    append_options(text, "Applying a patch:", APPLY);
    text += "\n";
    append_wrapped(text,
                   "A value follows its option or is joined to it: --map=FILE, -CDIR. \"--\" ends the options, "
                   "so that a name may start with -. Given twice, an option counts as given last, but each -C "
                   "changes folder from the one before. Numbers are decimal, or hexadecimal with 0x.",
                   0);
    text += "\nExit status: 0 when the build reported no message, 1 when it did (with\n"
            "--strict, also a warning), 2 for a mistake in the command line.\n";
    text += "\n";
    append_wrapped(text,
                   "The user guide is hackcomp-guide.txt beside the programs in the Windows zip, and in "
                   "share/doc/hackcomp once installed; in the sources, README.md and docs/.",
                   0);
    return text;
}

std::string version_text(const char* program) {
    return std::string(program) + " " + HACKCOMP_VERSION + "\n";
}

namespace {

int run_program_steps(const char* program, int argc, const char* const* argv) {
    CommandLine line = parse_command_line(program, argc, argv);
    std::string text;
    switch (line.What) {
        case Request::Mistake:
            text = std::string(program) + ": " + printable(line.Mistake) + "; see \"" + program + " --help\"\n";
            write_standard_error(text.data(), text.size());
            return 2;
        case Request::Help:
            text = usage_text(program);
            write_standard_output(text.data(), text.size());
            return 0;
        case Request::Version:
            text = version_text(program);
            write_standard_output(text.data(), text.size());
            return 0;
        case Request::Run:
            break;
    }
    for (const std::string& folder : line.Folders) {
        if (change_folder(folder.c_str())) continue;
        text = std::string(program) + ": " + printable("Can't change to folder " + quoted(folder)) + "; see \"" +
               program + " --help\"\n";
        write_standard_error(text.data(), text.size());
        return 2;
    }
    // Two outputs under one name: the second would silently replace the
    // first. Told by where the names lead once -C is done, so that
    // "m.bps" and "./m.bps" are caught too.
    const BuildOptions& build = line.Build;
    if (line.Which == Command::Build && !build.MapFile.empty() && !build.PatchFile.empty() &&
        (build.MapFile == build.PatchFile || names_same_entry(build.MapFile.c_str(), build.PatchFile.c_str()))) {
        text = std::string(program) + ": " + printable("options \"--map\" and \"--patch\" name one file " +
                                                       quoted(build.PatchFile)) +
               "; see \"" + program + " --help\"\n";
        write_standard_error(text.data(), text.size());
        return 2;
    }
    if (line.LanguageServer) return run_language_server(program);
    switch (line.Which) {
        case Command::Pack: return pack_file(line.Pack);
        case Command::Unpack: return unpack_file(line.Unpack);
        case Command::Apply: return apply_patch_file(line.Apply);
        case Command::Build: break;
    }
    // A build reads no names, as it never did; one given (hackcomp help,
    // hackcomp conf2.txt) is said to be ignored, so that no one believes it
    // built what they named. Standard output stays the build's.
    if (!line.Ignored.empty()) {
        text = std::string(program) + ": " + (line.Ignored.size() == 1 ? "argument " : "arguments ");
        for (std::size_t i = 0; i < line.Ignored.size() && i < 3; ++i) text += (i > 0 ? ", " : "") + quoted(printable(line.Ignored[i]));
        if (line.Ignored.size() > 3) text += " and " + std::to_string(line.Ignored.size() - 3) + " more";
        text += std::string(line.Ignored.size() == 1 ? " is" : " are") +
                " not read: a build's script is always conf.txt; see \"" + program + " --help\"\n";
        write_standard_error(text.data(), text.size());
    }
    if (line.Build.Watch) return run_watch(line.Build);
    return run_build(line.Build);
}

}  // namespace

// No way out of the program ends in a crash: running out of memory where
// nothing else catches it is one line on standard error and status 1.
int run_program(const char* program, int argc, const char* const* argv) {
    try {
        return run_program_steps(program, argc, argv);
    } catch (const std::bad_alloc&) {
        static const char TEXT[] = ": Out of memory\n";
        write_standard_error(program, std::strlen(program));
        write_standard_error(TEXT, sizeof TEXT - 1);
        return 1;
    }
}

}  // namespace hc
