#include "files/whole_file.h"
#include "text/printable.h"

namespace hc {
namespace {


const char* refusal_text(OutputCheck check, const WholeFileTexts& texts) {
    switch (check) {
        case OutputCheck::NotRegular: return texts.NotRegular;
        case OutputCheck::ReadOnly: return texts.ReadOnly;
        case OutputCheck::IsInput: return texts.IsInput;
        case OutputCheck::IsWritten: return texts.IsWritten;
        case OutputCheck::NoPlace: return texts.CantWrite;
        case OutputCheck::Ready: break;
    }
    return nullptr;
}

// Standard output redirected into a file the run reads, or writes in place,
// would grow it as it is read ("input file is output file", as cat says).
OutputCheck check_standard_output(const OutputRules& rules) {
    FileId id;
    if (!identify_standard_output(id)) return OutputCheck::Ready;
    for (const FileId& input : rules.Inputs)
        if (input == id) return OutputCheck::IsInput;
    for (const FileId& written : rules.Written)
        if (written == id) return OutputCheck::IsWritten;
    return OutputCheck::Ready;
}

}  // namespace

std::string open_whole_file(WholeFile& file, const std::string& name, const WholeFileTexts& texts,
                            const OutputRules& rules) {
    file.Name = name;
    file.Texts = &texts;
    file.Rules = rules;
    file.ToStandardOutput = name == "-";
    if (file.ToStandardOutput) {
        OutputCheck check = check_standard_output(rules);
        return check == OutputCheck::Ready ? "" : named(refusal_text(check, texts), name);
    }
    OutputCheck check = check_output(name.c_str(), rules, file.Output);
    if (check != OutputCheck::Ready) {
        abandon_output(file.Output);
        return named(refusal_text(check, texts), name);
    }
    if (!create_output(file.Output, rules)) {
        abandon_output(file.Output);
        return whole_file_failure(file);
    }
    return "";
}

std::string check_whole_file(const std::string& name, const WholeFileTexts& texts, const OutputRules& rules) {
    OutputCheck check = OutputCheck::Ready;
    if (name == "-") {
        check = check_standard_output(rules);
    } else {
        OutputFile output;
        check = check_output(name.c_str(), rules, output);
        abandon_output(output);
    }
    return check == OutputCheck::Ready ? "" : named(refusal_text(check, texts), name);
}

FileHandle whole_file_handle(const WholeFile& file) {
    return file.ToStandardOutput ? standard_output_file() : file.Output.File;
}

bool write_to_whole_file(const WholeFile& file, const void* data, std::size_t count) {
    constexpr std::size_t PIECE = 1 << 30;  // what one write takes
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < count; done += PIECE) {
        std::size_t piece = count - done < PIECE ? count - done : PIECE;
        if (!write_bytes(whole_file_handle(file), bytes + done, static_cast<std::int32_t>(piece))) return false;
    }
    return true;
}

std::string finish_whole_file(WholeFile& file) {
    if (file.ToStandardOutput) return "";
    OutputCheck check = finish_output(file.Output, file.Rules);
    return check == OutputCheck::Ready ? "" : named(refusal_text(check, *file.Texts), file.Name);
}

void discard_whole_file(WholeFile& file) {
    if (!file.ToStandardOutput) abandon_output(file.Output);
}

std::string whole_file_failure(const WholeFile& file) { return named(file.Texts->CantWrite, file.Name); }

}  // namespace hc
