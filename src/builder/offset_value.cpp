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

}  // namespace

void note_placed_at(Layout& layout, std::int32_t entry, std::int32_t position) {
    const auto at = static_cast<std::size_t>(entry);
    if (at >= layout.PlacedAt.size()) layout.PlacedAt.resize(at + 1, -1);
    if (layout.PlacedAt[at] < 0) layout.PlacedAt[at] = position;
}

std::int32_t offset_value(const OffsetExpr& expr, const Layout& layout, Reporter& reporter, FormStep operand) {
    std::int32_t value = 0;
    show_form_warnings(reporter, operand);
    switch (expr.Type) {
        case OffsetType::Missing:
            report_at(reporter, "Offset type expected", type_place(expr));
            return 0;
        case OffsetType::Archive: {
            const ScriptNumber& number = number_operand(expr);
            if (expr.Fault == OffsetFault::ArchiveIdExpected) {
                report_at(reporter, "Archive id expected", number.At);
                return 0;
            }
            const std::int32_t table = layout.ArchiveTableOffset;
            const std::int32_t id = number.Value;
            value = wrapping_sum(reporter, std::int64_t{table} + 4 * std::int64_t{id},
                                 [&] { return signed_hex(table) + " + 4 x " + std::to_string(id); }, expr.At);
            break;
        }
        case OffsetType::Data: {
            const NameUse& name = name_operand(expr);
            if (expr.Fault == OffsetFault::DataNotFound) {
                report_at(reporter, "Data not found \"" + text_of(name.Unplaced) + "\"", name.At);
                return 0;
            }
            // Every D read before the expression ran before it: a build
            // that stopped at one never gets here.
            const auto entry = static_cast<std::size_t>(name.Entry);
            assert(entry < layout.PlacedAt.size() && layout.PlacedAt[entry] >= 0);
            value = layout.PlacedAt[entry];
            break;
        }
        case OffsetType::NextFree:
            value = layout.NextFree;
            break;
        case OffsetType::Position: {
            const ScriptNumber& number = number_operand(expr);
            if (expr.Fault == OffsetFault::HexAddressExpected) {
                report_at(reporter, "Hex adress expected", number.At);
                return 0;
            }
            value = number.Value;
            break;
        }
        case OffsetType::Other:
            // Not a type: taken as 0, so only a relative number can move it.
            break;
    }
    if (!expr.Relation.given() || !expr.Relation.get().Distance.Read) return value;
    const ScriptNumber& relative = expr.Relation.get().Distance;
    show_form_warnings(reporter, distance_step(operand));
    const std::int32_t distance = relative.Value;
    return wrapping_sum(reporter, std::int64_t{value} + distance,
                        [&] { return signed_hex(value) + " + " + signed_hex(distance); }, expr.At);
}

}  // namespace hc
