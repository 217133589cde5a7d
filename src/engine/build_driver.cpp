#include "engine/build_driver.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

#include "engine/data_insertion.h"
#include "engine/diagnostics.h"
#include "engine/offset_expr.h"
#include "engine/patch_commands.h"
#include "engine/placement_map.h"

namespace hc {
namespace {

std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool looks_like_utf16(const ScriptReader& script) {
    const auto& b = script.Opening;
    if (script.OpeningLength < 2) return false;
    bool marked = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF);
    return marked || b[0] == 0 || b[1] == 0;
}

// Reads a header value; a failure is reported as the message named for it,
// or as the script's read failure when that is what ended the script.
bool read_header_value(HackBuild& build, std::int32_t& value, const char* missing) {
    if (read_script_hex(build, value)) {
        skip_white_space(build.Script);
        return true;
    }
    if (script_failed(build)) return false;
    report(build, missing);
    if (warnings_wanted(build) && looks_like_utf16(build.Script))
        warn(build, "The script is in UTF-16; save it as UTF-8 or ANSI", 0);
    return false;
}

bool read_header(HackBuild& build) {
    if (!read_header_value(build, build.DataOffset, "DataOffset expected")) return false;
    if (!read_header_value(build, build.ArchiveTableOffset, "ArchiveTableOffset expected"))
        return false;
    build.NextFree = build.DataOffset;
    build.SourceName = read_script_token(build);
    build.SourceMark = build.Script.Mark;
    build.DestinationName = read_script_token(build);
    build.DestinationMark = build.Script.Mark;
    return !script_failed(build);
}

// Only the first word of a bare comment is skipped: the rest of its line is
// read as commands, which is worth a warning.
void skip_comment(HackBuild& build) {
    std::string word = read_script_token(build);
    ScriptReader& script = build.Script;
    if (!warnings_wanted(build) || script.TokenQuoted || script.TokenEnd == '\n' ||
        script.TokenEnd == -1 || !more_on_line(script))
        return;
    warn(build, "Comment not quoted: it ends after \"" + word +
                    "\" and the rest of the line is read as commands", script.Mark);
    // That warning covers characters skipped right there.
    build.Skipped.QuietAt = script.Mark;
}

Outcome run_command(HackBuild& build, int letter) {
    switch (letter) {
        case '#': skip_comment(build); return Outcome::GoOn;
        case 'D': return insert_data(build);
        case 'O': return patch_number(build);
        case 'P': return patch_hex(build);
        default: return Outcome::GoOn;  // anything else stands between commands
    }
}

bool is_command_letter(int letter) { return letter == '#' || letter == 'D' || letter == 'O' || letter == 'P'; }

// A run of skipped characters on one line is one warning.
constexpr std::size_t SKIPPED_SHOWN = 40;

void close_skipped_run(HackBuild& build) {
    SkippedRun& run = build.Skipped;
    if (!run.Open) return;
    run.Open = false;
    if (run.Start == run.QuietAt) return;
    std::string text = "Skipped \"" + run.Text + "\": not a command";
    char first = run.Text[0];
    if (first == 'd' || first == 'o' || first == 'p')
        text += std::string("; did you mean \"") + static_cast<char>(first - 'a' + 'A') + "\"";
    warn(build, text, run.Start);
}

void shown_byte(std::string& text, int c) {
    static const char HEX[] = "0123456789ABCDEF";
    if (c < 0x20 || c == 0x7F) text += std::string("\\x") + HEX[c >> 4] + HEX[c & 15];
    else text.push_back(static_cast<char>(c));
}

void note_skipped(HackBuild& build, int letter) {
    SkippedRun& run = build.Skipped;
    ScriptPlace here = build.Script.Mark;
    bool gap = here > run.LastOffset + 1;
    if (run.Open && gap && locate(build.Script, here).Line != run.Line)
        close_skipped_run(build);
    if (!run.Open) {
        run.Open = true;
        run.Start = here;
        run.Line = locate(build.Script, here).Line;
        run.Text.clear();
    } else if (run.Text.size() < SKIPPED_SHOWN && gap) {
        run.Text.push_back(' ');
    }
    if (run.Text.size() < SKIPPED_SHOWN) shown_byte(run.Text, letter);
    else if (run.Text.size() == SKIPPED_SHOWN) run.Text += "...";
    run.LastOffset = here;
}

// The destination's close can still fail to store what was written; a dry
// run wrote nothing.
void close_destination(HackBuild& build) {
    if (build.Destination == INVALID_FILE) return;
    if (!close_file(build.Destination) && !build.Options.DryRun)
        report_at(build, "Can't write hack", build.CommandMark);
    build.Destination = INVALID_FILE;
}

// The bytes of the script after an offset, and whether any of them is more
// than a blank, a zero byte or a 0x1A: whether a script ended early.
std::int64_t bytes_after(std::int64_t offset, bool& meaningful) {
    meaningful = false;
    FileHandle file = open_for_read(SCRIPT_NAME);
    if (file == INVALID_FILE || !set_position(file, offset + 1)) {
        if (file != INVALID_FILE) close_file(file);
        return 0;
    }
    std::int64_t count = 0;
    std::array<unsigned char, 4096> block;
    for (std::int32_t got; (got = read_bytes(file, block.data(), static_cast<std::int32_t>(block.size()))) > 0;) {
        count += got;
        for (std::int32_t i = 0; i < got && !meaningful; ++i) {
            unsigned char c = block[static_cast<std::size_t>(i)];
            meaningful = !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == 0x1A);
        }
    }
    close_file(file);
    return count;
}

void warn_of_early_end(HackBuild& build, int letter) {
    std::int64_t at = letter == 0xFF ? build.Script.Mark : build.Script.EndOfTextAt;
    if (at < 0) return;
    bool meaningful = false;
    std::int64_t left = bytes_after(at, meaningful);
    if (!meaningful) return;
    warn(build, std::string("The script ends at this byte ") + (letter == 0xFF ? "0xFF" : "0x1A (end of text)") +
                    ": the " + plural(left, "byte", "bytes") + " after it " + (left == 1 ? "is" : "are") + " not read",
         at);
}

void run_command_loop(HackBuild& build) {
    for (;;) {
        int letter = next_nonblank(build.Script);
        bool command = is_command_letter(letter);
        if (warnings_wanted(build)) {
            if (command || letter == -1 || letter == 0xFF) close_skipped_run(build);
            else note_skipped(build, letter);
        }
        if (letter == -1 && script_failed(build)) return;
        if (letter == -1 || letter == 0xFF) {
            if (warnings_wanted(build)) warn_of_early_end(build, letter);
            break;
        }
        if (command) {
            if (letter != '#') ++build.CommandsRun;  // a comment is no command
            build.CommandMark = build.Script.Mark;
        }
        if (run_command(build, letter) == Outcome::Stop) return;
    }
    close_destination(build);
}

// A stop leaves the files open; they are released here rather than left to
// the end of the process, so that a build can run again in the same process.
void release_files(HackBuild& build) {
    close_destination(build);
    close_script(build.Script);
}

bool can_read(const std::string& name) {
    FileHandle file = open_for_read(name.c_str());
    if (file == INVALID_FILE) return false;
    close_file(file);
    return true;
}

void note_read(HackBuild& build, FileHandle file) {
    FileId id;
    if (identify_file(file, id)) build.FilesRead.insert(id);
}

// The copy, or in a dry run the same checks without it. A source that
// cannot be read is not an error: an older destination is then patched. A
// copy that fails once the source is read is.
bool copy_source(HackBuild& build, CopyOutcome& copied) {
    OutputRules rules;
    rules.Inputs.assign(build.FilesRead.begin(), build.FilesRead.end());
    rules.InPlaceAllowed = true;
    copied = copy_file(build.SourceName.c_str(), build.DestinationName.c_str(), rules, build.Options.DryRun);
    if (copied == CopyOutcome::Refused) {
        report_at(build, "Can't open hack", build.DestinationMark);
        return false;
    }
    if (copied == CopyOutcome::Failed) {
        report_at(build, "Can't write hack", build.DestinationMark);
        return false;
    }
    FileId source;
    if (copied == CopyOutcome::Copied && map_wanted(build) && identify_name(build.SourceName.c_str(), source))
        build.FilesRead.insert(source);  // never the map's target
    return true;
}

// A dry run whose copy would be made has no destination to open yet: the
// copy would be a new file, opened as surely as it was made. Otherwise the
// destination is opened for writing (a dry run never writes it) and held, so
// that a data file naming it cannot be opened, as in a real build.
bool open_destination(HackBuild& build, CopyOutcome copied) {
    if (build.Options.DryRun && copied == CopyOutcome::Copied) {
        build.DestinationPlanned = true;
        return true;
    }
    build.Destination = open_for_write(build.DestinationName.c_str());
    if (build.Destination == INVALID_FILE) return false;
    build.DestinationKnown = identify_file(build.Destination, build.DestinationId);
    return true;
}

std::int64_t size_of_file(const std::string& name) {
    FileHandle file = open_for_read(name.c_str());
    if (file == INVALID_FILE) return -1;
    std::int64_t size = file_size(file);
    close_file(file);
    return size;
}

// For the map's totals: the destination's size as the commands start, and
// the source's when it was copied or is the destination itself.
void measure_sizes(HackBuild& build, CopyOutcome copied) {
    build.SizeBefore = build.Destination != INVALID_FILE ? file_size(build.Destination) : size_of_file(build.SourceName);
    build.MapIncomplete = build.SizeBefore < 0;
    FileId source;
    bool is_destination = build.DestinationKnown && identify_name(build.SourceName.c_str(), source) &&
                          source == build.DestinationId;
    if (copied == CopyOutcome::Copied || is_destination) build.SourceSize = build.SizeBefore;
}

void run_steps(HackBuild& build) {
    // Lines are counted as the script is read when places will be shown.
    build.Script.CountLines = build.Options.Located || map_wanted(build);
    if (!open_script(build.Script, SCRIPT_NAME)) {
        report_at(build, std::string("Can't open \"") + SCRIPT_NAME + "\"", NO_PLACE);
        return;
    }
    note_read(build, build.Script.File);
    if (!read_header(build)) return;
    CopyOutcome copied = CopyOutcome::NotCopied;
    if (!copy_source(build, copied)) return;
    // Asked before the destination is open, which may be the source itself.
    bool source_missing =
        copied != CopyOutcome::Copied && warnings_wanted(build) && !can_read(build.SourceName);
    if (!open_destination(build, copied)) {
        report_at(build, "Can't open hack", build.DestinationMark);
        return;
    }
    if (source_missing)
        warn(build, "Can't open source \"" + build.SourceName + "\": the older destination \"" +
                        build.DestinationName + "\" is changed in place", build.SourceMark);
    if (map_wanted(build)) measure_sizes(build, copied);
    start_encoding_ahead(build);
    run_command_loop(build);
}

void print_summary(const HackBuild& build, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f s", seconds);
    std::string line = std::string(build.Options.ProgramName) + ": " +
                       (build.Options.DryRun ? "checked " : "") +
                       plural(build.CommandsRun, "command", "commands") + ", " +
                       plural(build.DataPlaced, "data file placed", "data files placed") + ", " +
                       plural(build.BytesWritten, "byte", "bytes") +
                       (build.Options.DryRun ? " to write, " : " written, ") +
                       plural(build.MessagesReported, "error", "errors") + ", " +
                       plural(build.WarningsReported, "warning", "warnings") + ", " + time + "\n";
    build.Options.WriteLocated(line.data(), line.size());
}

}  // namespace

bool script_failed(HackBuild& build) {
    if (!build.Script.ReadFailed) return false;
    report(build, std::string("Can't read \"") + SCRIPT_NAME + "\"");
    return true;
}

Outcome seek_destination(HackBuild& build, std::int32_t position) {
    if (position < 0) {
        report_at(build, "Offset out of range", build.Expression.Start);
        return Outcome::Stop;
    }
    if (build.Options.DryRun || set_position(build.Destination, position)) return Outcome::GoOn;
    report_at(build, "Can't write hack", build.CommandMark);
    return Outcome::Stop;
}

Outcome write_destination(HackBuild& build, const void* data, std::int32_t count) {
    build.BytesWritten += count;
    if (build.Options.DryRun || write_bytes(build.Destination, data, count)) return Outcome::GoOn;
    report_at(build, "Can't write hack", build.CommandMark);
    return Outcome::Stop;
}

int run_build() { return run_build(BuildOptions{}); }

int run_build(const BuildOptions& options) {
    AheadCounts counts;
    return run_build(options, counts);
}

int run_build(const BuildOptions& options, AheadCounts& counts) {
    auto started = std::chrono::steady_clock::now();
    auto build = std::make_unique<HackBuild>();
    build->Options = options;
    build->LocatedAtOnce = options.Located && options.WriteLocated == write_standard_error &&
                           standard_error_is_terminal();
    run_steps(*build);
    stop_encoding_ahead(*build);
    counts = build->AheadDone;
    release_files(*build);
    flush_located(*build);
    finish_reporting();
    bool failed = build->MessagesReported > 0 || (options.Strict && build->WarningsReported > 0);
    int status = failed ? 1 : 0;
    if (!options.MapFile.empty() && !write_placement_map(*build)) status = 1;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (options.Summary) print_summary(*build, elapsed.count());
    return status;
}

}  // namespace hc
