/*
 * Writes a BPS or IPS patch that turns the build's untouched source copy into its destination, or
 * in a dry run only checks that the patch file could be written and says what it would do.
 * write_build_patch refuses before touching any file when the build failed, when no source copy
 * exists, or when the patch's name is the destination's or the source's. It then opens the source
 * and the destination for reading and hands them to make_patch along with the output file. Every
 * failure is printed on standard error after the program's name, and the function returns false.
 */
#include "engine/patch_output.h"
#include "platform/printable.h"

#include <cstdio>

#include "engine/whole_file.h"
#include "patch/patch_files.h"

namespace hc {
namespace {

// Prints the text made printable, then returns false so that callers can end with a single return
// fail(...).
bool fail(const PatchAsked& asked, const std::string& text) {
    std::string line = std::string(asked.Program) + ": " + printable(text) + "\n";
    write_standard_error(line.data(), line.size());
    return false;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Never over a file the build read, nor the destination, by any name; nor
// under the names of the source and the destination, whether or not a file
// stands there.
std::string refused_by_name(const PatchAsked& asked, const Destination& destination) {
    // names_same_entry decides whether the two names lead to the same entry, so the destination
    // reached by another spelling is refused as well.
    if (names_same_entry(asked.File.c_str(), destination.Name.c_str()))
        return std::string(PATCH_TEXTS.IsWritten) + " " + quoted(asked.File);
    if (names_same_entry(asked.File.c_str(), destination.SourceName.c_str()))
        return std::string(PATCH_TEXTS.IsInput) + " " + quoted(asked.File);
    return "";
}

OutputRules patch_rules(const Destination& destination) {
    OutputRules rules;
    // The files the build read and the destination's identity, when it is known, are the things
    // the patch file may not replace.
    rules.Inputs.assign(destination.FilesRead.begin(), destination.FilesRead.end());
    if (destination.Known) rules.Written.push_back(destination.Id);
    return rules;
}

const char* format_name(PatchFormat format) { return format == PatchFormat::Bps ? "BPS" : "IPS"; }

std::string made_text(const PatchMade& made) {
    char crc[16];
    // The buffer holds eight hex digits and the terminator.
    std::snprintf(crc, sizeof crc, "%08X", made.PatchCrc);
    return std::to_string(made.Size) + " bytes, CRC32 " + crc + ", " + std::to_string(made.ChangedBytes) +
           " of the destination's bytes in it";
}

}  // namespace

bool write_build_patch(const PatchAsked& asked, const Destination& destination, std::string& told) {
    PatchFormat format = PatchFormat::Bps;
    // The format stays BPS unless patch_format_of sets another from the patch's name; its return
    // value is not used.
    patch_format_of(asked.File, format);
    if (asked.BuildFailed) return fail(asked, "Patch not written after errors " + quoted(asked.File));
    // Without a copy of the source there is no untouched source: it is
    // missing, or it is the destination itself, changed in place.
    if (!asked.SourceCopied) return fail(asked, "Patch needs the untouched source " + quoted(destination.SourceName));
    std::string refused = refused_by_name(asked, destination);
    if (!refused.empty()) return fail(asked, refused);
    // The same rules go to the dry run's check and to the real open, so a dry run refuses exactly
    // what a real run would.
    const OutputRules rules = patch_rules(destination);
    if (asked.DryRun) {
        refused = check_whole_file(asked.File, PATCH_TEXTS, rules);
        if (!refused.empty()) return fail(asked, refused);
        told = std::string(asked.Program) + ": would write a " + format_name(format) + " patch " + quoted(asked.File) +
               " from " + quoted(destination.SourceName) + " to " + quoted(destination.Name) + "\n";
        return true;
    }
    FileHandle source = open_for_read(destination.SourceName.c_str());
    if (source == INVALID_FILE) return fail(asked, "Can't open " + quoted(destination.SourceName));
    FileHandle target = open_for_read(destination.Name.c_str());
    if (target == INVALID_FILE) {
        close_file(source);
        return fail(asked, "Can't open " + quoted(destination.Name));
    }
    WholeFile file;
    refused = open_whole_file(file, asked.File, PATCH_TEXTS, rules);
    PatchMade made;
    // make_patch runs only when the output file opened; otherwise outcome is left as Done so that
    // the two handles are closed below before the refusal is reported.
    PatchOutcome outcome = refused.empty() ? make_patch(format, source, target, whole_file_handle(file), made)
                                           : PatchOutcome::Done;
    // Both inputs are closed on every path past this point, whether the patch was made or not.
    close_file(source);
    close_file(target);
    if (!refused.empty()) return fail(asked, refused);
    if (outcome != PatchOutcome::Done) {
        // Any failure throws away the partly written patch before the reason is reported; the
        // default case takes its text from the output file itself.
        discard_whole_file(file);
        switch (outcome) {
            case PatchOutcome::SourceUnreadable: return fail(asked, "Can't read " + quoted(destination.SourceName));
            case PatchOutcome::TargetUnreadable: return fail(asked, "Can't read " + quoted(destination.Name));
            case PatchOutcome::TooLargeForIps:
                return fail(asked, "Destination too large for an IPS patch " + quoted(destination.Name));
            default: return fail(asked, whole_file_failure(file));
        }
    }
    // The patch counts as written only after finishing the file succeeds; only then is the summary
    // line put into told.
    std::string unfinished = finish_whole_file(file);
    if (!unfinished.empty()) return fail(asked, unfinished);
    told = std::string(asked.Program) + ": patch " + quoted(asked.File) + " (" + format_name(format) +
           "): " + made_text(made) + "\n";
    return true;
}

}  // namespace hc
