#include "script/form_warnings.h"


#include "text/printable.h"

namespace hc {
namespace {

struct Warnings {
    std::vector<FormWarning>& Into;
    FormStep Step;

    void add(const Place& at, std::string text) { Into.push_back(FormWarning{Step, at, std::move(text)}); }
};

void of_number(Warnings warnings, const ScriptNumber& number, bool hex) {
    if (!number.Read || !number.Wrapped) return;
    warnings.add(number.At, "Number " + text_of(number.Written) + " wraps around to " +
                                (hex ? signed_hex(number.Value) : std::to_string(number.Value)) +
                                "; numbers are 32-bit");
}

void of_token(Warnings warnings, const TokenForm& form, const Place& at) {
    if (!form.Quoted) return;
    if (form.Unclosed)
        warnings.add(at, "Quote not closed before the end of the script");
    else if (form.SwallowedLine != 0)
        warnings.add(at, "Quoted text runs past its line and takes in the command on line " +
                             std::to_string(form.SwallowedLine));
}

void of_token(Warnings warnings, const ScriptToken& token) { of_token(warnings, token.Form, token.At); }

void of_not_a_type(Warnings warnings, const OffsetExpr& expr) {
    const int type = expr.TypeByte;
    std::string shown = type >= 0x20 && type != 0x7F ? std::string(1, static_cast<char>(type))
                                                     : "byte " + std::to_string(type);
    warnings.add(type_place(expr), "\"" + shown + "\" is not an offset type and counts as 0; use A, D, N or P");
}

// An expression's operand, then the number added to it; an expression
// that yields 0 with a message has nothing added.
void of_expression(std::vector<FormWarning>& into, const OffsetExpr& expr, FormStep operand) {
    Warnings warnings{into, operand};
    switch (expr.Type) {
        case OffsetType::Missing: return;
        case OffsetType::Archive: of_number(warnings, number_operand(expr), false); break;
        case OffsetType::Position: of_number(warnings, number_operand(expr), true); break;
        case OffsetType::Data: of_token(warnings, name_operand(expr).Form, name_operand(expr).At); break;
        case OffsetType::Other: of_not_a_type(warnings, expr); break;
        case OffsetType::NextFree: break;
    }
    if (expr.Fault != OffsetFault::None || !expr.Relation.given()) return;
    of_number(Warnings{into, distance_step(operand)}, expr.Relation.get().Distance, true);
}

void of_mode(Warnings warnings, const Place& at, const DataCommand& command) {
    const int mode = command.ModeByte;
    // A command letter right after the position (on the next line, say) is
    // taken as the mode, and its command is lost.
    if (mode == 'D' || mode == 'O' || mode == 'P' || mode == '#') {
        std::string text = std::string("\"").append(1, static_cast<char>(mode));
        warnings.add(command.ModeAt, text + "\" is taken as the mode of the D on line " + std::to_string(at.Line) +
                                         ", so the data is placed raw");
        return;
    }
    if (mode != 'z' && mode != 'a') return;
    std::string written(1, static_cast<char>(mode));
    std::string meant(1, static_cast<char>(mode - 'a' + 'A'));
    warnings.add(command.ModeAt, "Mode \"" + written + "\" places the data raw; did you mean \"" + meant + "\"");
}

void of_data(std::vector<FormWarning>& into, const Place& at, const DataCommand& command) {
    of_token(Warnings{into, FormStep::Name}, command.Name);
    if (read_failed_by(command.Failed, DataPart::Name)) return;
    of_expression(into, command.Position, FormStep::PositionOperand);
    if (read_failed_by(command.Failed, DataPart::Mode)) return;
    of_mode(Warnings{into, FormStep::Mode}, at, command);
}

void of_number_patch(std::vector<FormWarning>& into, const NumberCommand& command) {
    of_expression(into, command.Position, FormStep::PositionOperand);
    of_number(Warnings{into, FormStep::Count}, command.Count, false);
    if (command.BadCount != CountFault::None) return;
    of_expression(into, command.Value, FormStep::ValueOperand);
}

// Characters that are neither hex digits nor blanks are dropped, and an odd
// last digit becomes a byte of its own: both usually mean a typing slip.
void of_hex_string(Warnings warnings, const ScriptToken& written) {
    if (hex_string_is_clean(written.Text)) return;  // the common case, told without making the bytes
    const HexString hex = hex_string_of(written.Text);
    constexpr std::size_t LISTED = 5;
    const std::string& token = written.Text;
    std::vector<std::string> dropped;
    for (std::size_t i = 0; i < hex.Dropped.size() && i < LISTED; ++i)
        dropped.push_back(std::string("\"").append(printable(hex.Dropped.substr(i, 1))).append("\""));
    const bool more = hex.Dropped.size() > LISTED;
    const bool odd = hex.Digits % 2 == 1 && hex.Digits > 1;
    if (dropped.empty() && !odd) return;
    constexpr std::size_t SHOWN = 40;
    std::string text = "Hex string \"" + printable(token.substr(0, SHOWN)) + (token.size() > SHOWN ? "...\"" : "\"");
    if (!dropped.empty()) {
        text += " holds ";
        for (std::size_t i = 0; i < dropped.size(); ++i) text += (i > 0 ? ", " : "") + dropped[i];
        if (more) text += " and more";
        text += dropped.size() == 1 ? ", which is no hex digit and is dropped" : ", which are no hex digits and are dropped";
        if (odd) text += ", and";
    }
    if (odd) text += " has an odd number of digits, so the last is a byte of its own";
    warnings.add(written.At, text + ": " + shown_bytes(reinterpret_cast<const unsigned char*>(hex.Bytes.data()), hex.Bytes.size()) + " is written");
}

void of_hex_patch(std::vector<FormWarning>& into, const HexCommand& command) {
    of_expression(into, command.Position, FormStep::PositionOperand);
    const Warnings digits{into, FormStep::Digits};
    of_token(digits, command.Digits);
    if (read_failed_by(command.Failed, HexPart::Digits)) return;
    of_hex_string(digits, command.Digits);
}

// Only the first word of a bare comment is skipped: the rest of its line is
// read as commands, which is worth a warning.
void of_comment(Warnings warnings, const CommentCommand& comment) {
    of_token(warnings, comment.Word);
    if (comment.Role == SourceRole::Late)
        warnings.add(comment.Word.At,
                     "Source line after the first command is not checked; put it before the first command");
    if (comment.Role == SourceRole::Far)
        warnings.add(comment.Word.At,
                     "Source line after too many comments is not checked; put it right after the two file names");
    if (comment.CutShort)
        warnings.add(comment.RestAt, "Comment not quoted: it ends after \"" + comment.Word.Text +
                                         "\" and the rest of the line is read as commands");
}

void of_skipped(Warnings warnings, const Place& at, const SkippedCommand& skipped) {
    if (skipped.Covered) return;
    std::string text = "Skipped \"" + skipped.Shown + "\": not a command";
    if (const char meant = meant_letter(skipped.Shown); meant != 0)
        text += std::string("; did you mean \"") + meant + "\"";
    warnings.add(at, text);
}

void of_end(Warnings warnings, const EndCommand& end) {
    const bool early = end.Ended == ScriptEnd::AtByteFF || end.Ended == ScriptEnd::AtEndOfText;
    if (!early || !end.MeaningfulAfter) return;
    const std::int64_t left = end.BytesAfter;
    warnings.add(end.EndByteAt, std::string("The script ends at this byte ") +
                                    (end.Ended == ScriptEnd::AtByteFF ? "0xFF" : "0x1A (end of text)") + ": the " +
                                    plural(left, "byte", "bytes") + " after it " + (left == 1 ? "is" : "are") +
                                    " not read");
}

}  // namespace

// The letter a skipped run was likely meant to start with: a command letter
// typed in lower case, or a digit 0 typed for O and followed by a position
// (an offset type, or the pluses of a relative one); 0 when none.
char meant_letter(const std::string& shown) {
    if (shown.empty()) return 0;
    const char first = shown[0];
    if (first == 'd' || first == 'o' || first == 'p') return static_cast<char>(first - 'a' + 'A');
    if (first != '0') return 0;
    const std::size_t next = shown.find_first_not_of(" \t", 1);
    if (next == std::string::npos) return 0;
    const char type = shown[next];
    return type == 'A' || type == 'D' || type == 'N' || type == 'P' || type == '+' ? 'O' : 0;
}

void add_form_warnings(const ScriptCommand& command, std::vector<FormWarning>& into) {
    const Warnings whole{into, FormStep::Whole};
    switch (kind_of(command)) {
        case CommandKind::Comment: of_comment(whole, body_of<CommentCommand>(command)); break;
        case CommandKind::Data: of_data(into, command.At, body_of<DataCommand>(command)); break;
        case CommandKind::Number: of_number_patch(into, body_of<NumberCommand>(command)); break;
        case CommandKind::Hex: of_hex_patch(into, body_of<HexCommand>(command)); break;
        case CommandKind::Skipped: of_skipped(whole, command.At, body_of<SkippedCommand>(command)); break;
        case CommandKind::End: of_end(whole, body_of<EndCommand>(command)); break;
    }
}

void add_header_warnings(const ScriptHeader& header, std::vector<FormWarning>& into) {
    of_number(Warnings{into, FormStep::DataOffset}, header.DataOffset, true);
    of_number(Warnings{into, FormStep::ArchiveTableOffset}, header.ArchiveTableOffset, true);
    const Warnings names{into, FormStep::Names};
    of_token(names, header.Source);
    of_token(names, header.Destination);
}

}  // namespace hc
