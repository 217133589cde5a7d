// What the POSIX bodies share about files and their names.
#pragma once

#include <string>

#include <sys/stat.h>

#include "platform/platform.h"

namespace hc {

// The file a stat tells of, as the same-file checks compare them.
FileId id_of(const struct stat& info);

// Opens without waiting and keeps only a regular file; -1 with errno set
// otherwise. The descriptor is non-blocking.
int open_regular(const char* name, int flags, struct stat& info);

// The folder part of a name ("." for none) and the part after it.
std::string folder_of(const std::string& name);
std::string leaf_of(const std::string& name);

// The name a name leads to through symbolic links, as cp follows them; info
// and exists tell of the file there. False when the links cannot be
// followed (a loop, an unreadable link, a folder that is no folder).
bool follow_links(const std::string& name, std::string& path, struct stat& info, bool& exists);

}  // namespace hc
