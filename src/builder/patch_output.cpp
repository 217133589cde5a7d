#include "builder/patch_output.h"

#include "digest/crc32.h"
#include "files/whole_file.h"
#include "patch/patch_files.h"
#include "text/printable.h"
#include "diagnostics/diagnostics.h"

namespace hc {
namespace {

bool fail(const PatchAsked& asked, const std::string& text) {
    hc::fail(asked.Program, text);
    return false;
}


const char* format_name(PatchFormat format) { return format == PatchFormat::Bps ? "BPS" : "IPS"; }

std::string made_text(const PatchMade& made) {
    const std::string sums = made.CrcStored ? std::to_string(made.Size) + " bytes, stored CRC32 " +
                                                  crc32_text(made.PatchCrc) + " (of all but its last 4 bytes)"
                                            : size_and_crc(made.Size, made.PatchCrc);
    return sums + ", " + std::to_string(made.ChangedBytes) + " of the destination's bytes in it";
}

}  // namespace

bool write_build_patch(const PatchAsked& asked, const Destination& destination, std::string& told) {
    PatchFormat format = PatchFormat::Bps;
    patch_format_of(asked.File, format);
    if (asked.BuildFailed) return fail(asked, "Patch not written after errors " + quoted(asked.File));
    // Without a copy of the source there is no untouched source: it is
    // missing, or it is the destination itself, changed in place.
    if (!asked.SourceCopied) return fail(asked, "Patch needs the untouched source " + quoted(destination.SourceName));
    std::string refused = refused_by_build_names(asked.File, destination, PATCH_TEXTS);
    if (!refused.empty()) return fail(asked, refused);
    const OutputRules rules = beside_destination_rules(destination);
    if (asked.DryRun) {
        refused = check_whole_file(asked.File, PATCH_TEXTS, rules);
        if (!refused.empty()) return fail(asked, refused);
        told = std::string(asked.Program) + ": would write a " + format_name(format) + " patch " + quoted(asked.File) +
               " from " + quoted(destination.SourceName) + " to " + quoted(destination.Name);
        return true;
    }
    OwnedFile source(open_for_read(destination.SourceName.c_str()));
    if (!source.is_open()) return fail(asked, "Can't open " + quoted(destination.SourceName));
    OwnedFile target(open_for_read(destination.Name.c_str()));
    if (!target.is_open()) return fail(asked, "Can't open " + quoted(destination.Name));
    WholeFile file;
    refused = open_whole_file(file, asked.File, PATCH_TEXTS, rules);
    PatchMade made;
    PatchOutcome outcome = refused.empty() ? make_patch(format, store_of(source.get()), store_of(target.get()),
                                                      store_of(whole_file_handle(file)), made)
                                           : PatchOutcome::Done;
    source.close();  // both only read
    target.close();
    if (!refused.empty()) return fail(asked, refused);
    if (outcome != PatchOutcome::Done) {
        discard_whole_file(file);
        switch (outcome) {
            case PatchOutcome::SourceUnreadable: return fail(asked, "Can't read " + quoted(destination.SourceName));
            case PatchOutcome::TargetUnreadable: return fail(asked, "Can't read " + quoted(destination.Name));
            case PatchOutcome::TooLargeForIps:
                return fail(asked, "Destination too large for an IPS patch " + quoted(destination.Name));
            default: return fail(asked, whole_file_failure(file));
        }
    }
    // The source was rewritten, cut or replaced while the build ran: a patch
    // from it would apply to that file, not to the one players have.
    if (asked.CopiedSize < 0) {
        discard_whole_file(file);
        return fail(asked, "Can't read " + quoted(destination.Name));
    }
    if (made.SourceSize != asked.CopiedSize || made.SourceCrc != asked.CopiedCrc) {
        discard_whole_file(file);
        return fail(asked, "Source changed during the build " + quoted(destination.SourceName));
    }
    std::string unfinished = finish_whole_file(file);
    if (!unfinished.empty()) return fail(asked, unfinished);
    told = std::string(asked.Program) + ": patch " + quoted(asked.File) + " (" + format_name(format) +
           "): " + made_text(made);
    return true;
}

}  // namespace hc
