// Where an editor's documents and the files they name are: file: URIs and
// the paths the file functions take.
#pragma once

#include <string>

namespace hc::lsp {

// A file: URI's path as the file functions take it, or false for any other
// scheme. On Windows the drive letter's folder stands first
// (file:///C:/mods/conf.txt).
bool path_of_uri(const std::string& uri, std::string& path);
std::string uri_of_path(const std::string& native);

// The folder of a path; a name in the script beside it (as it stands when
// the name is a whole path).
std::string folder_of(const std::string& path);
std::string beside(const std::string& folder, const std::string& name);

}  // namespace hc::lsp
