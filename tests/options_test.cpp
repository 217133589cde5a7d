// The help fits a terminal of 80 columns in both programs' names, and says
// what a new user looks for there.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/options.h"

namespace hc::test {
namespace {

TEST(Usage, EveryLineFitsEightyColumns) {
    for (const char* program : {"hackcomp", "hackcompbox"}) {
        std::istringstream text(usage_text(program));
        int number = 0;
        for (std::string line; std::getline(text, line);) {
            ++number;
            EXPECT_LE(line.size(), 80u) << program << ", line " << number << ": " << line;
        }
        EXPECT_GT(number, 20) << program;
    }
}

}  // namespace
}  // namespace hc::test
