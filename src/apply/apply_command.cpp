#include "apply/apply_command.h"

#include <new>

#include "files/file_sums.h"
#include "files/whole_file.h"
#include "patch/patch_files.h"
#include "platform/platform.h"
#include "text/printable.h"
#include "diagnostics/diagnostics.h"

namespace hc {
namespace {

int fail(const ApplyRequest& request, const std::string& text) { return hc::fail(request.Program, text); }


std::string failure_text(const ApplyRequest& request, ApplyOutcome outcome, const PatchApplied& applied) {
    switch (outcome) {
        case ApplyOutcome::NotAPatch: return "Not a BPS or IPS patch " + quoted(request.Patch);
        case ApplyOutcome::Damaged: return "Patch is damaged " + quoted(request.Patch);
        case ApplyOutcome::WrongInput:
            return "Input is not the patch's source " + quoted(request.Input) + ": " +
                   size_and_crc(applied.InputSize, applied.InputCrc) + "; the patch is for " +
                   size_and_crc(applied.WantedSize, applied.WantedCrc);
        case ApplyOutcome::AlreadyPatched:
            return "Input is already the patched file " + quoted(request.Input) + ": " +
                   size_and_crc(applied.InputSize, applied.InputCrc) + "; the patch is for " +
                   size_and_crc(applied.WantedSize, applied.WantedCrc);
        case ApplyOutcome::ResultMismatch: return "Result does not match the patch " + quoted(request.Patch);
        case ApplyOutcome::PatchUnreadable: return "Can't read " + quoted(request.Patch);
        case ApplyOutcome::InputUnreadable: return "Can't read " + quoted(request.Input);
        case ApplyOutcome::WriteFailed: return "Can't write " + quoted(request.Output);
        case ApplyOutcome::Done: break;
    }
    return "";
}

// -v: the file as it now is, read back, so that a player can compare it
// with what the release notes name.
void tell_written(const ApplyRequest& request) {
    const FileSums written = sum_file(request.Output, false);
    const std::string line = request.Program + ": wrote " + quoted(request.Output) + ": " +
                             (written.Known ? size_and_crc(written.Size, written.Crc) : "it can't be read back") + "\n";
    write_standard_error(line.data(), line.size());
}

int apply_opened(const ApplyRequest& request, FileHandle patch, FileHandle input) {
    OutputRules rules;
    FileId id;
    if (identify_file(patch, id)) rules.Inputs.push_back(id);
    if (identify_file(input, id)) rules.Inputs.push_back(id);
    WholeFile output;
    std::string refused = open_whole_file(output, request.Output, OUTPUT_TEXTS, rules);
    if (!refused.empty()) return fail(request, refused);
    PatchApplied applied;
    ApplyOutcome outcome = ApplyOutcome::Done;
    try {
        outcome = apply_patch(store_of(patch), store_of(input), store_of(whole_file_handle(output)), applied);
    } catch (const std::bad_alloc&) {
        discard_whole_file(output);
        return fail(request, "Out of memory");
    }
    if (outcome != ApplyOutcome::Done) {
        discard_whole_file(output);
        return fail(request, failure_text(request, outcome, applied));
    }
    std::string unfinished = finish_whole_file(output);
    if (!unfinished.empty()) return fail(request, unfinished);
    if (request.Verbose) tell_written(request);
    return 0;
}

}  // namespace

int apply_patch_file(const ApplyRequest& request) {
    OwnedFile patch(open_for_read(request.Patch.c_str()));
    if (!patch.is_open()) return fail(request, "Can't open " + quoted(request.Patch));
    OwnedFile input(open_for_read(request.Input.c_str()));
    if (!input.is_open()) return fail(request, "Can't open " + quoted(request.Input));
    return apply_opened(request, patch.get(), input.get());
}

}  // namespace hc
