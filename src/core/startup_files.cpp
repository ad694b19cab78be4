#include "core/startup_files.h"

#include <cstdio>
#include <optional>

#include "core/env.h"
#include "core/file_closer.h"
#include "core/host_io.h"
#include "core/log.h"

namespace {

// Ends the process (the test environment throws instead of returning).
void file_error_exit(const char* message, int status) {
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "%s", message);
    env().exit_process(status);
}

}  // namespace

void read_file_to_str(const std::string& path, std::string& out) {
    UniqueFile file(fopen(path.c_str(), "rbe"));
    if (!file) return file_error_exit("File error read_file_to_str", 1);
    long size = -1;
    if (fseek(file.get(), 0, SEEK_END) == 0) size = ftell(file.get());
    // A page larger than this is no page (a directory reports a huge size).
    constexpr long max_bytes = 16L << 20;
    if (size < 0 || size > max_bytes || fseek(file.get(), 0, SEEK_SET) != 0)
        return file_error_exit("Memory error read_file_to_str", 2);
    out.assign(static_cast<size_t>(size), '\0');
    if (fread(out.data(), 1, out.size(), file.get()) != out.size())
        return file_error_exit("Reading error read_file_to_str", 3);
}

std::string whole_file_or_exit(const std::string& path, const char* error) {
    std::optional<std::string> text = whole_file(path);
    if (!text) file_error_exit(error, 1);
    return *text;
}
