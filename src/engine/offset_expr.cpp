/*
 * Reads one offset expression from the script and returns its 32-bit value: any number of leading
 * '+' make it relative, then a type letter picks the base (an archive table entry, a named data's
 * offset, the next free offset or a hex address). A relative expression then adds a hex distance.
 * The expression's shape is left in the build for later messages and the map; errors are reported
 * and give 0, and sums that pass 32 bits warn.
 */
#include "engine/offset_expr.h"

#include "engine/diagnostics.h"

namespace hc {
namespace {

// Offset arithmetic wraps modulo 2^32, which is worth a warning: the sum
// is made exactly and then cut to 32 bits. The sum's text is made only for
// the warning, as this runs for every expression.
template <typename ShownSum>
std::int32_t wrapping_sum(HackBuild& build, std::int64_t sum, ShownSum shown, ScriptPlace at) {
    // Keeps the low 32 bits and reads them as signed: a sum of 0x100000010 gives 0x10, and since
    // the two differ, a warning follows.
    auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum)));
    if (warnings_wanted(build) && sum != value)
        warn(build, "Offset " + shown() + " wraps around to " + hex_text(value) + "; offsets are 32-bit", at);
    return value;
}

std::int32_t archive_entry(HackBuild& build, std::int32_t id, ScriptPlace at) {
    std::int32_t table = build.ArchiveTableOffset;
    // Made in 64 bits so the product cannot overflow first: table 0x1000 and id 3 give 0x100C.
    return wrapping_sum(build, std::int64_t{table} + 4 * std::int64_t{id},
                        [&] { return hex_text(table) + " + 4 x " + std::to_string(id); }, at);
}

void warn_not_a_type(HackBuild& build, int type) {
    // Printable characters are shown as they are; control bytes and DEL are shown by their number.
    std::string shown = type >= 0x20 && type != 0x7F ? std::string(1, static_cast<char>(type))
                                                     : "byte " + std::to_string(type);
    warn(build, "\"" + shown + "\" is not an offset type and counts as 0; use A, D, N or P",
         build.Script.Mark);
}

}  // namespace

std::int32_t read_offset(HackBuild& build) {
    ScriptReader& script = build.Script;
    ExpressionShape& shape = build.Expression;
    bool relative = false;
    int type = next_nonblank(script);
    shape.Start = script.Mark;
    // Several pluses count the same as one.
    for (; type == '+'; type = next_nonblank(script)) relative = true;
    shape.Type = type;
    shape.Relative = relative;
    // Cleared so that a name from an earlier D expression does not stay in the shape.
    if (!shape.DataName.empty()) shape.DataName.clear();

    std::int32_t value = 0;
    switch (type) {
        case -1:
            report(build, "Offset type expected");
            return 0;
        case 'A': {
            std::int32_t id = 0;
            if (!read_script_decimal(build, id)) {
                report(build, "Archive id expected");
                return 0;
            }
            shape.Id = id;
            value = archive_entry(build, id, shape.Start);
            break;
        }
        case 'D': {
            shape.DataName = read_script_token(build);
            const std::string& name = shape.DataName;
            auto found = build.DataTable.find(name);
            if (found == build.DataTable.end()) {
                report(build, "Data not found \"" + name + "\"");
                return 0;
            }
            value = found->second;
            break;
        }
        case 'N':
            value = build.NextFree;
            break;
        case 'P':
            if (!read_script_hex(build, value)) {
                report(build, "Hex adress expected");
                return 0;
            }
            break;
        default:
            // Not a type: taken as 0, so only a relative number can move it.
            if (warnings_wanted(build)) warn_not_a_type(build, type);
            break;
    }
    std::int32_t distance = 0;
    // A relative expression with no hex distance after it keeps its base value, with no message.
    if (relative && read_script_hex(build, distance))
        value = wrapping_sum(build, std::int64_t{value} + distance,
                             [&] { return hex_text(value) + " + " + hex_text(distance); }, shape.Start);
    return value;
}

}  // namespace hc
