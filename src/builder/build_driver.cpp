#include "builder/build_driver.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.h"

#include "builder/command_parts.h"
#include "workers/command_window.h"
#include "builder/data_insertion.h"
#include "files/file_sums.h"
#include "builder/map_file.h"
#include "builder/patch_commands.h"
#include "builder/patch_output.h"
#include "text/printable.h"

namespace hc {
namespace {

// One build: the parts it hands to every command, and what runs them.
struct Build {
    BuildOptions Options;
    Reporter Report;
    Layout Offsets;
    Destination Target;
    PlacementRecords Records;
    DataWork Work;
    CommandWindow Window;
    EncodeAheadPtr Ahead;
    AheadCounts AheadDone;
    std::int32_t CommandsRun = 0;  // D, O and P; comments are no commands
    Place CommandAt;               // the command letter last met, comments included
    bool HeaderRead = false;       // the names are known
    bool SourceLineGiven = false;  // the script states what its source must be
    bool SourceRefused = false;    // stopped by the source line: nothing is written, not even the map
    FileSums SourceSums;           // the source as it was before the build, when summed
    FileSums CopySums;             // the copy as made, before any command (size and CRC-32), for --patch
    CopyOutcome Copied = CopyOutcome::NotCopied;
    std::string PatchTold;         // what -v says of the patch
};

std::string script_unreadable() { return std::string("Can't read \"") + SCRIPT_NAME + "\""; }

// A script saved as UTF-16 stops at its first number, whose message alone
// does not say why: the hint comes with it, as a warning when places are
// shown, else as a line of its own on standard error (standard output keeps
// the message alone).
void tell_utf16(Build& build) {
    const char* hint = "The script is in UTF-16; save it as UTF-8 or ANSI";
    if (build.Report.Located) {
        warn(build.Report, hint, Place{0, 1, 1});
        return;
    }
    std::string line = std::string(build.Options.ProgramName) + ": " + hint + "\n";
    write_standard_error(line.data(), line.size());
}

// One header value: missing, it stops the build with the message named for
// it, or with the script's read failure when that is what ended the script.
bool check_header_value(Build& build, const ScriptHeader& header, const ScriptNumber& number, HeaderPart part,
                        const char* missing) {
    Reporter& reporter = build.Report;
    if (number.Read) {
        show_form_warnings(reporter, part == HeaderPart::DataOffset ? FormStep::DataOffset : FormStep::ArchiveTableOffset);
        return true;
    }
    if (read_failed_by(header.FailedIn, part)) {
        stop_at(reporter, script_unreadable(), number.At);
        return false;
    }
    // Without places the hint comes first: the message box holds the build
    // until it is closed.
    if (header.LooksUtf16 && !reporter.Located) tell_utf16(build);
    stop_at(reporter, missing, number.At);
    if (header.LooksUtf16 && reporter.Located) tell_utf16(build);
    return false;
}

bool take_header(Build& build, const ScriptHeader& header) {
    begin_header_warnings(build.Report, header);
    if (!check_header_value(build, header, header.DataOffset, HeaderPart::DataOffset, "DataOffset expected")) return false;
    if (!check_header_value(build, header, header.ArchiveTableOffset, HeaderPart::ArchiveTableOffset,
                            "ArchiveTableOffset expected")) return false;
    build.Offsets.DataOffset = header.DataOffset.Value;
    build.Offsets.ArchiveTableOffset = header.ArchiveTableOffset.Value;
    build.Offsets.NextFree = build.Offsets.DataOffset;
    Destination& target = build.Target;
    show_form_warnings(build.Report, FormStep::Names);
    target.SourceName = header.Source.Text;
    target.SourceAt = header.Source.At;
    target.Name = header.Destination.Text;
    target.NameAt = header.Destination.At;
    if (!read_failed_by(header.FailedIn, HeaderPart::Names)) return true;
    stop_at(build.Report, script_unreadable(), header.Destination.At);
    return false;
}

Outcome run_command(Build& build, const ScriptCommand& command) {
    CommandParts parts{build.Offsets, build.Target, build.Report, build.Records, build.Window.Reader.Placed};
    switch (kind_of(command)) {
        case CommandKind::Data:
            return insert_data(command.At, body_of<DataCommand>(command), parts, build.Work, build.Ahead.get());
        case CommandKind::Number: return patch_number(command.At, body_of<NumberCommand>(command), parts);
        case CommandKind::Hex: return patch_hex(command.At, body_of<HexCommand>(command), parts);
        default: return Outcome::GoOn;
    }
}

// Runs the commands until the end of the script or a stop; the destination
// is closed at a normal end, and left for release_files after a stop.
void run_command_loop(Build& build) {
    CommandWindow& window = build.Window;
    for (;; next_command(window)) {
        const ScriptCommand& command = current_command(window);
        begin_form_warnings(build.Report, command);
        switch (kind_of(command)) {
            case CommandKind::Skipped:
                show_form_warnings(build.Report, FormStep::Whole);
                continue;
            case CommandKind::End: {
                const EndCommand& end = body_of<EndCommand>(command);
                if (end.Ended == ScriptEnd::ReadFailed) {
                    stop_at(build.Report, script_unreadable(), command.At);
                    return;
                }
                show_form_warnings(build.Report, FormStep::Whole);
                close_destination(build.Target, build.Report, build.CommandAt);
                return;
            }
            case CommandKind::Comment:
                build.CommandAt = command.At;
                show_form_warnings(build.Report, FormStep::Whole);
                continue;
            default:
                ++build.CommandsRun;
                build.CommandAt = command.At;
                if (run_command(build, command) == Outcome::Stop) return;
        }
    }
}

// Before a message that stops the build, the workers stop: nothing runs
// beside a message box waiting for its reader.
void stop_workers(void* context) {
    Build& build = *static_cast<Build*>(context);
    if (build.Ahead) build.AheadDone = stop_encoding_ahead(*build.Ahead);
}

void start_workers(Build& build) {
    const int workers = build.Options.Workers > 0 ? build.Options.Workers : usable_cores();
    build.Ahead = start_encoding_ahead(workers, build.Options.AheadBudget);
    if (!build.Ahead) return;
    look_ahead(build.Window, *build.Ahead, window_share(build.Options.AheadBudget));
    build.Window.Known = build.Work.Known;
    scout_ahead(build.Window, SCRIPT_NAME, build.Options.ScriptText);
    build.Report.BeforeStop = stop_workers;
    build.Report.BeforeStopContext = &build;
}

bool map_wanted(const Build& build) { return !build.Options.MapFile.empty(); }

// -v and --strict end with the sums of the source and the destination; a
// dry run, which makes no destination, does not.
bool sums_shown(const Build& build) { return build.Options.Summary && !build.Options.DryRun; }

// A script that states what its source must be stops a build whose source
// is another file (another version, region or dump), before anything is
// written. A line meant to state it that cannot be read, or a second one,
// stops it too: a build must not go on from a source nobody checked.
// --no-source-check builds all the same, with warnings. The sums are made
// also for -v, which shows them at the end.
bool check_source(Build& build, const SourceLine& line) {
    Reporter& reporter = build.Report;
    build.SourceLineGiven = line.Given;
    const bool checking = build.Options.SourceCheck;
    if (line.Given && !line.Problem.empty()) {
        if (checking) {
            build.SourceRefused = true;
            stop_at(reporter, "Source line not read: " + line.Problem, line.At);
            return false;
        }
        warn(reporter, "Source line not read: " + line.Problem + "; the source is not checked", line.At);
    }
    if (line.Given && line.SecondAt.Line != 0) {
        if (checking) {
            build.SourceRefused = true;
            stop_at(reporter, "Source line given twice", line.SecondAt);
            note(reporter, "the first is here", line.At);
            return false;
        }
        warn(reporter, "Source line given twice; only the first is read", line.SecondAt);
    }
    const bool stated = line.Given && line.Problem.empty();
    if (!(stated && checking) && !sums_shown(build)) return true;
    build.SourceSums = sum_file(build.Target.SourceName);
    if (!stated || matches(line, build.SourceSums)) return true;
    const std::string refused = "Source is not the expected file \"" + build.Target.SourceName + "\"";
    if (checking) {
        build.SourceRefused = true;
        stop_at(reporter, refused, line.At);
    } else {
        warn(reporter, refused + "; built all the same (--no-source-check)", line.At);
    }
    note(reporter, "expected " + stated_text(line), line.At);
    note(reporter, build.SourceSums.Known ? "found " + sums_text(build.SourceSums) : "found no file that can be read",
         line.At);
    return !checking;
}

void run_steps(Build& build) {
    Reporter& reporter = build.Report;
    CommandReader& reader = build.Window.Reader;
    reader.CountAfterEnd = warnings_wanted(reporter);
    ScriptHeader header;
    if (build.Target.NamesRead != nullptr) build.Target.NamesRead->push_back(SCRIPT_NAME);
    const std::string* text = build.Options.ScriptText;
    if (text != nullptr)
        open_commands_text(reader, reinterpret_cast<const unsigned char*>(text->data()), text->size(), header);
    else
        open_commands(reader, SCRIPT_NAME, header);
    if (!header.Opened) {
        stop_at(reporter, std::string("Can't open \"") + SCRIPT_NAME + "\"", Place{});
        return;
    }
    if (text == nullptr) note_file_read(build.Target, reader.Script->File.get());
    if (!take_header(build, header)) return;
    build.HeaderRead = true;
    if (build.Target.NamesRead != nullptr) build.Target.NamesRead->push_back(build.Target.SourceName);
    if (!check_source(build, header.Expected)) return;
    Destination& target = build.Target;
    CopyOutcome& copied = build.Copied;
    if (!copy_source(target, reporter, copied)) return;
    if (!build.Options.PatchFile.empty() && !build.Options.DryRun && copied == CopyOutcome::Copied)
        build.CopySums = sum_file(target.Name, false);
    // Asked before the destination is open, which may be the source itself.
    bool source_missing = copied != CopyOutcome::Copied && warnings_wanted(reporter) && !source_readable(target);
    if (!open_destination(target, reporter, copied)) return;
    if (source_missing)
        warn(reporter, "Can't open source \"" + target.SourceName + "\": the older destination \"" + target.Name +
                           "\" is changed in place",
             target.SourceAt);
    if (copied == CopyOutcome::NotCopied && warnings_wanted(reporter) && is_source(target))
        warn(reporter, "The destination is the source \"" + target.SourceName + "\": the source itself is changed in place",
             target.NameAt);
    if (build.Records.RowsWanted) {
        PlacementRecords& records = build.Records;
        measure_sizes(target, copied, records.SizeBefore, records.SourceSize);
        records.Incomplete = records.SizeBefore < 0;
    }
    start_workers(build);
    run_command_loop(build);
}

// Running out of memory stops the build with a message, as any failure
// does; what was written stays. The memory the failed step held is free
// again by now, so the message itself finds some.
void out_of_memory(Build& build) {
    const Place& at = build.Window.OutOfMemory ? build.Window.FailedAt : build.CommandAt;
    try {
        stop_at(build.Report, "Out of memory", at);
    } catch (const std::bad_alloc&) {
        ++build.Report.Messages;
        if (build.Report.PlainMessages) report_error("Out of memory");
    }
}

// A stop leaves the files open; they are released here rather than left to
// the end of the process, so that a build can run again in the same process.
void release_files(Build& build) {
    close_destination(build.Target, build.Report, build.CommandAt);
    close_commands(build.Window.Reader);
}

void print_summary(const Build& build, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f s", seconds);
    const bool dry = build.Options.DryRun;
    std::string line = std::string(build.Options.ProgramName) + ": " + (dry ? "checked " : "") +
                       plural(build.CommandsRun, "command", "commands") + ", " +
                       plural(build.Records.DataPlaced, "data file placed", "data files placed") + ", " +
                       plural(build.Target.BytesWritten, "byte", "bytes") + (dry ? " to write, " : " written, ") +
                       plural(build.Report.Messages, "error", "errors") + ", " +
                       plural(build.Report.Warnings, "warning", "warnings") + ", " + time + "\n";
    build.Options.WriteLocated(line.data(), line.size());
}

// The lines people paste into release notes, after the summary: the
// source's and (after a build without errors) the destination's size,
// CRC-32 and SHA-1; and for a script that does not state its source, the
// line that makes it.
void print_sums(const Build& build) {
    if (!build.Options.Summary) return;
    const std::string program = build.Options.ProgramName;
    const Destination& target = build.Target;
    const FileSums& source = build.SourceSums;
    const bool sums = build.HeaderRead && sums_shown(build);
    std::string text;
    if (sums) {
        text += program + ": source \"" + printable(target.SourceName) + "\": " +
                (source.Known ? sums_text(source) : "no file that can be read") + "\n";
        FileSums destination = build.Report.Messages == 0 ? sum_file(target.Name) : FileSums{};
        if (destination.Known)
            text += program + ": destination \"" + printable(target.Name) + "\": " + sums_text(destination) + "\n";
    }
    if (!build.PatchTold.empty()) text += printable(build.PatchTold) + "\n";
    if (sums && !build.SourceLineGiven && source.Known)
        text += program + ": to have every build check its source, put this line after the two file names of the script:\n" +
                source_line_for(source) + "\n";
    build.Options.WriteLocated(text.data(), text.size());
}

bool write_patch(Build& build) {
    PatchAsked asked;
    asked.File = build.Options.PatchFile;
    asked.Program = build.Options.ProgramName;
    asked.DryRun = build.Options.DryRun;
    asked.BuildFailed = build.Report.Messages > 0 || !build.HeaderRead;
    asked.SourceCopied = build.Copied == CopyOutcome::Copied;
    if (build.CopySums.Known) {
        asked.CopiedSize = build.CopySums.Size;
        asked.CopiedCrc = build.CopySums.Crc;
    }
    return write_build_patch(asked, build.Target, build.PatchTold);
}

// The map's rows may take what memory the build does not need, and give it
// back when the build does: while a build with a map runs, an allocation
// that finds no memory on the build's own thread first takes the rows (the
// map is then not made, with its own message), and only then fails. Rows
// being added give nothing back (their own growth failed: they let go of
// themselves); workers' allocations fail as ever.
PlacementRecords* rows_to_give_back = nullptr;
thread_local bool on_build_thread = false;

void give_back_map_rows() {
    PlacementRecords* records = rows_to_give_back;
    if (!on_build_thread || records == nullptr || records->Adding || !release_rows(*records)) throw std::bad_alloc();
}

// Installs the above for one build, and puts back what was there.
struct MapRowsGiveBack {
    explicit MapRowsGiveBack(PlacementRecords* records) {
        if (records == nullptr) return;
        rows_to_give_back = records;
        on_build_thread = true;
        previous = std::set_new_handler(give_back_map_rows);
    }
    ~MapRowsGiveBack() {
        if (rows_to_give_back == nullptr) return;
        std::set_new_handler(previous);
        rows_to_give_back = nullptr;
        on_build_thread = false;
    }
    MapRowsGiveBack(const MapRowsGiveBack&) = delete;
    MapRowsGiveBack& operator=(const MapRowsGiveBack&) = delete;
    std::new_handler previous = nullptr;
};

void set_up(Build& build, const BuildOptions& options) {
    build.Options = options;
    Reporter& reporter = build.Report;
    reporter.Located = options.Located;
    reporter.CountWarnings = !options.Located;
    reporter.PlainMessages = options.PlainMessages;
    reporter.WriteLocated = options.WriteLocated;
    reporter.AtOnce = options.Located && options.WriteLocated == write_standard_error && standard_error_is_terminal();
    build.Target.DryRun = options.DryRun;
    build.Target.EveryFileRead = map_wanted(build) || !options.PatchFile.empty();
    build.Target.NamesRead = options.NamesRead;
    build.Records.RowsWanted = map_wanted(build) || options.RecordsOut != nullptr;
    // A build takes only streams whose bytes are kept.
    if (options.Known != nullptr && (options.DryRun || options.Known->MostKeptBytes > 0))
        build.Work.Known = options.Known;
    reporter.Gathered = options.Findings;
}

}  // namespace

int run_build() { return run_build(BuildOptions{}); }

int run_build(const BuildOptions& options) {
    AheadCounts counts;
    return run_build(options, counts);
}

// A build that shows no warnings still says that it met some, and how to
// see them, in one line on standard error.
void tell_warnings_met(const char* program, std::int32_t warnings) {
    if (warnings == 0) return;
    const std::string line = std::string(program) + ": " + plural(warnings, "warning", "warnings") + "; " + program +
                             " --check shows them\n";
    write_standard_error(line.data(), line.size());
}

// Not even the build's own record could be made: the message goes out as
// every message does, without a place.
int out_of_memory_at_start(const BuildOptions& options) {
    static const char TEXT[] = "Out of memory";
    static const char LOCATED[] = "conf.txt: error: Out of memory\n";
    if (options.PlainMessages) report_error(TEXT);
    if (options.Located) options.WriteLocated(LOCATED, sizeof LOCATED - 1);
    finish_reporting();
    return 1;
}

int run_build(const BuildOptions& options, AheadCounts& counts) {
    auto started = std::chrono::steady_clock::now();
    const double boxes_waited_before = seconds_boxes_waited();
    std::unique_ptr<Build> build;
    try {
        build = std::make_unique<Build>();
    } catch (const std::bad_alloc&) {
        return out_of_memory_at_start(options);
    }
    try {
        set_up(*build, options);
        MapRowsGiveBack give_back(build->Records.RowsWanted ? &build->Records : nullptr);
        run_steps(*build);
    } catch (const std::bad_alloc&) {
        out_of_memory(*build);
    }
    stop_workers(build.get());
    counts = build->AheadDone;
    release_files(*build);
    close_reporter(build->Report);
    finish_reporting();
    const Reporter& reporter = build->Report;
    bool failed = reporter.Messages > 0 || (options.Strict && reporter.Warnings > 0);
    int status = failed ? 1 : 0;
    build->Records.DestinationName = build->Target.Name;
    build->Records.NextFree = build->Offsets.NextFree;
    const Reporter& stopped = build->Report;
    build->Records.Stop = BuildStop{stopped.Stopped, stopped.StopText, stopped.StopAt.Line, column_of(stopped.StopAt)};
    if (!options.MapFile.empty() && !build->SourceRefused &&
        !write_placement_map(build->Records, build->Target, options.MapFile, options.ProgramName))
        status = 1;
    if (!options.PatchFile.empty() && !write_patch(*build)) status = 1;
    if (options.RecordsOut != nullptr) *options.RecordsOut = std::move(build->Records);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    // A box that waited for a click is the reader's time, not the build's.
    if (options.Summary) print_summary(*build, elapsed.count() - (seconds_boxes_waited() - boxes_waited_before));
    if (!options.Watch) print_sums(*build);  // a watch gives one line a build
    if (!options.Located) tell_warnings_met(options.ProgramName, build->Report.Warnings);
    return status;
}

}  // namespace hc
