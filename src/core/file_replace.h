// Rewriting configuration and state files: the new content goes to a
// temporary file, every write checked and flushed to storage, which is then
// renamed over the file. A crash or a full flash leaves either the old file
// or the whole new one, never an empty or half-written file.
//
// The temporary file is made anew in the file's own folder under a name
// nobody can guess (a dot, the file's name, six random characters), with
// O_EXCL: a link or file planted there is never followed or reused, and
// two writers never share one. Its leading dot keeps it out of a folder
// that dnsmasq or the web server reads. The file gets the mode the caller
// names, whatever the process's umask.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

// What only root may read: secrets, and what the daemon knows of its users.
inline constexpr mode_t SECRET_FILE_MODE = 0600;
// What other programs of the router read and only root writes.
inline constexpr mode_t SHARED_FILE_MODE = 0644;

// write() fills the temporary file and returns false when a write failed.
// false when anything failed: the temporary file is removed and the file is
// as it was (the failure is logged).
bool file_replace(const std::string& path, mode_t mode,
                  const std::function<bool(std::FILE*)>& write);

bool file_replace_text(const std::string& path, mode_t mode, const std::string& text);
