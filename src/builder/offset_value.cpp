#include "builder/offset_value.h"
#include "text/printable.h"

#include <cassert>

namespace hc {
namespace {

// Offset arithmetic wraps modulo 2^32, which is worth a warning: the sum
// is made exactly and then cut to 32 bits. The sum's text is made only for
// the warning, as this runs for every expression.
template <typename ShownSum>
std::int32_t wrapping_sum(Reporter& reporter, std::int64_t sum, ShownSum shown, const Place& at) {
    auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum)));
    if (warnings_wanted(reporter) && sum != value)
        warn(reporter, "Offset " + shown() + " wraps around to " + signed_hex(value) + "; offsets are 32-bit", at);
    return value;
}

void warn_not_a_type(Reporter& reporter, const OffsetExpr& expr) {
    int type = expr.Type;
    std::string shown = type >= 0x20 && type != 0x7F ? std::string(1, static_cast<char>(type))
                                                     : "byte " + std::to_string(type);
    warn(reporter, "\"" + shown + "\" is not an offset type and counts as 0; use A, D, N or P", expr.TypeAt);
}

}  // namespace

std::int32_t offset_value(const OffsetExpr& expr, const Layout& layout, Reporter& reporter) {
    std::int32_t value = 0;
    switch (expr.Type) {
        case -1:
            report_at(reporter, "Offset type expected", expr.TypeAt);
            return 0;
        case 'A': {
            warn_of_number(reporter, expr.Operand, false);
            if (expr.Fault == OffsetFault::ArchiveIdExpected) {
                report_at(reporter, "Archive id expected", expr.Operand.At);
                return 0;
            }
            const std::int32_t table = layout.ArchiveTableOffset;
            const std::int32_t id = expr.Operand.Value;
            value = wrapping_sum(reporter, std::int64_t{table} + 4 * std::int64_t{id},
                                 [&] { return signed_hex(table) + " + 4 x " + std::to_string(id); }, expr.At);
            break;
        }
        case 'D': {
            warn_of_token(reporter, expr.Name);
            auto found = layout.DataTable.find(expr.Name.Text);
            // The reader decides from the D commands it read what the table
            // holds; a build that stopped before one never gets here.
            assert((found == layout.DataTable.end()) == (expr.Fault == OffsetFault::DataNotFound));
            if (expr.Fault == OffsetFault::DataNotFound || found == layout.DataTable.end()) {
                report_at(reporter, "Data not found \"" + expr.Name.Text + "\"", expr.Name.At);
                return 0;
            }
            value = found->second;
            break;
        }
        case 'N':
            value = layout.NextFree;
            break;
        case 'P':
            warn_of_number(reporter, expr.Operand, true);
            if (expr.Fault == OffsetFault::HexAddressExpected) {
                report_at(reporter, "Hex adress expected", expr.Operand.At);
                return 0;
            }
            value = expr.Operand.Value;
            break;
        default:
            // Not a type: taken as 0, so only a relative number can move it.
            if (warnings_wanted(reporter)) warn_not_a_type(reporter, expr);
            break;
    }
    if (!expr.Relative || !expr.Distance.Read) return value;
    warn_of_number(reporter, expr.Distance, true);
    const std::int32_t distance = expr.Distance.Value;
    return wrapping_sum(reporter, std::int64_t{value} + distance,
                        [&] { return signed_hex(value) + " + " + signed_hex(distance); }, expr.At);
}

}  // namespace hc
