#include "files/file_sums.h"

#include <vector>

#include "digest/crc32.h"
#include "platform/platform.h"

namespace hc {

FileSums sum_file(const std::string& name, bool with_sha) {
    FileSums sums;
    OwnedFile file(open_for_read(name.c_str()));
    if (!file.is_open()) return sums;
    std::vector<unsigned char> block(1 << 16);
    Crc32 crc;
    Sha1 sha;
    std::int32_t got = 0;
    while ((got = read_bytes(file.get(), block.data(), static_cast<std::int32_t>(block.size()))) > 0) {
        crc32_update(crc, block.data(), static_cast<std::size_t>(got));
        if (with_sha) sha1_update(sha, block.data(), static_cast<std::size_t>(got));
        sums.Size += got;
    }
    file.close();
    if (got < 0) return sums;
    sums.Known = true;
    sums.Crc = crc32_value(crc);
    if (with_sha) sums.Sha = sha1_finish(sha);
    return sums;
}

std::string sums_text(const FileSums& sums) {
    return std::to_string(sums.Size) + " bytes, CRC32 " + crc32_text(sums.Crc) + ", SHA-1 " + sha1_text(sums.Sha);
}

std::string source_line_for(const FileSums& sums) {
    return "#\"source size=" + std::to_string(sums.Size) + " crc32=" + crc32_text(sums.Crc) + " sha1=" +
           sha1_text(sums.Sha) + "\"";
}

std::string stated_text(const SourceLine& line) {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (line.Size >= 0) add(std::to_string(line.Size) + " bytes");
    if (line.HasCrc) add("CRC32 " + crc32_text(line.Crc));
    if (!line.Sha1.empty()) add("SHA-1 " + line.Sha1);
    return text;
}

bool matches(const SourceLine& line, const FileSums& sums) {
    if (!sums.Known) return false;
    if (line.Size >= 0 && line.Size != sums.Size) return false;
    if (line.HasCrc && line.Crc != sums.Crc) return false;
    return line.Sha1.empty() || line.Sha1 == sha1_text(sums.Sha);
}

}  // namespace hc
