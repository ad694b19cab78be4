// Rewriting configuration and state files: the new content goes to a
// temporary file, every write checked and flushed to storage, which is then
// renamed over the file. A crash or a full flash leaves either the old file
// or the whole new one, never an empty or half-written file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// write() fills the temporary file and returns false when a write failed.
// false when anything failed: the temporary file is removed and the file is
// as it was (the failure is logged).
bool file_replace(const std::string& path, const std::string& temp_path,
                  const std::function<bool(std::FILE*)>& write);

bool file_replace_text(const std::string& path, const std::string& temp_path,
                       const std::string& text);
