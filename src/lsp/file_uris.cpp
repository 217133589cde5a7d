#include "lsp/file_uris.h"

#include "platform/platform.h"
#include "script/script_reader.h"

namespace hc::lsp {
namespace {

int hex_digit(char c) { return digit_value(static_cast<unsigned char>(c), 16); }

}  // namespace

bool path_of_uri(const std::string& uri, std::string& path) {
    static const std::string SCHEME = "file://";
    if (uri.compare(0, SCHEME.size(), SCHEME) != 0) return false;
    std::string rest = uri.substr(SCHEME.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    rest = rest.substr(slash);  // the authority (a host) is not kept
    path.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 && hex_digit(rest[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2])));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    const bool drive = path.size() >= 3 && path[0] == '/' && path[2] == ':';
    if (drive) path.erase(0, 1);
    path = native_name_of_utf8(path);
    return true;
}

std::string uri_of_path(const std::string& native) {
    static const char DIGITS[] = "0123456789ABCDEF";
    const std::string path = utf8_of_native_name(native);
    std::string uri = "file://";
    if (!path.empty() && path[0] != '/') uri += '/';
    for (const char letter : path) {
        const auto c = static_cast<unsigned char>(letter);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == ':';
        if (plain) {
            uri += static_cast<char>(c);
        } else if (c == '\\') {
            uri += '/';
        } else {
            uri += '%';
            uri += DIGITS[c >> 4];
            uri += DIGITS[c & 15];
        }
    }
    return uri;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string beside(const std::string& folder, const std::string& name) {
    const bool absolute =
        (!name.empty() && (name[0] == '/' || name[0] == '\\')) || (name.size() >= 2 && name[1] == ':');
    return absolute ? name : folder + "/" + name;
}

}  // namespace hc::lsp
