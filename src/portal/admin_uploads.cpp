/*
 * Receives firmware and certificate uploads from the admin page, and flashes firmware. Each upload
 * checks authorisation, then takes the upload mutex without waiting, so a concurrent second upload
 * gets a failure answer instead of blocking. store_upload writes the body under a ".part" name and
 * renames it only when it arrived whole. A firmware image is checked with sysupgrade -T and
 * answered with its md5sum, and admin_flash_firmware later flashes the image from the same fixed
 * path. A certificate must carry all four PEM markers before it replaces the running one and the
 * daemon reloads or restarts.
 */
#include "portal/admin_uploads.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/env.h"
#include "core/log.h"
#include "core/restart.h"
#include "portal/admin_context.h"
#include "portal/admin_http.h"

namespace {

// Caps tool lines and the digest; the %254s in sscanf must agree with it.
constexpr size_t TOOL_LINE_MAX = 254;
constexpr const char* FIRMWARE_NAME = "firmware.img";
constexpr const char* CERTIFICATE_UPLOAD_NAME = "tmp_ssl_cert.pem";
constexpr const char* CANNOT_CHECK_IMAGE = "Unavailable to check firmware image";
constexpr const char* CANNOT_CHECK_PEM = "Unavailable to check pem cert";
constexpr const char* TOO_LARGE = "Not enough space for the upload";
constexpr const char* PEM_MARKERS[] = {"BEGIN PRIVATE KEY", "END PRIVATE KEY", "BEGIN CERTIFICATE",
                                       "END CERTIFICATE"};

// One upload at a time: two would write the same files.
std::mutex& upload_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string first_line(const std::string& output, bool keep_line_feed) {
    size_t end = output.find('\n');
    // With keep_line_feed the line feed stays in the text. When there is none, min turns npos into
    // 254.
    if (end != std::string::npos && keep_line_feed) ++end;
    return output.substr(0, std::min(end, TOOL_LINE_MAX));
}

// Whether the body can fit where the file goes (the body is a little
// larger than the file).
bool fits(const PortalRequest& request, const std::string& directory) {
    const std::string* length = portal_header(request, "CONTENT-LENGTH");
    struct statvfs space {};
    // Without a length header, or when the free space cannot be read, the check passes and the
    // upload is tried.
    if (!length || statvfs(directory.c_str(), &space) != 0) return true;
    const unsigned long long free_bytes =
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    // strtoull gives 0 for a header that is not a number, which always fits.
    return std::strtoull(length->c_str(), nullptr, 10) <= free_bytes;
}

enum class Stored { whole, too_large, failed };

// Stores the body's file as directory/name, whole or not at all: it goes
// to a side name first and is renamed only once the body has ended.
Stored store_upload(PortalRequest& request, const std::string& directory, const std::string& name) {
    if (!fits(request, directory)) return Stored::too_large;
    const std::string part_name = name + ".part";
    const std::string part = directory + "/" + part_name;
    // A result of zero or less means the body did not arrive whole. The part file is then removed,
    // as it also is when the rename fails.
    const bool whole = request.connection->upload(directory, part_name) > 0;
    if (!whole || std::rename(part.c_str(), (directory + "/" + name).c_str()) != 0) {
        std::remove(part.c_str());
        return Stored::failed;
    }
    return Stored::whole;
}

bool holds_every_pem_marker(const std::string& path) {
    std::FILE* file = fopen(path.c_str(), "re");
    if (!file) return false;
    bool found[std::size(PEM_MARKERS)] = {};
    char line[TOOL_LINE_MAX + 1];
    while (fgets(line, sizeof line, file)) {
        for (size_t i = 0; i < std::size(PEM_MARKERS); ++i) {
            // Each line is read in pieces of at most 254 characters, so a marker split between two
            // pieces is not found.
            if (std::strstr(line, PEM_MARKERS[i])) found[i] = true;
        }
    }
    fclose(file);
    return std::all_of(std::begin(found), std::end(found), [](bool f) { return f; });
}

void log_result(int level, const std::string& what, int result) {
    log_message(level, LOG_TAG_DAEMON, __LINE__, 0, "%s : %d", what.c_str(), result);
}

}  // namespace

void admin_upload_firmware(PortalRequest& request) {
    if (!admin_query_authorised(request)) {
        request.answer(admin_text(ADMIN_NOT_AUTHORIZED));
        return;
    }
    // try_to_lock never waits. While another upload holds the mutex, owns_lock is false and the
    // answer is the generic check failure.
    std::unique_lock<std::mutex> lock(upload_mutex(), std::try_to_lock);
    const std::string directory = admin_paths().firmware_dir;
    const std::string image = directory + "/" + FIRMWARE_NAME;
    const Stored stored =
        lock.owns_lock() ? store_upload(request, directory, FIRMWARE_NAME) : Stored::failed;
    if (stored != Stored::whole) {
        request.answer(admin_text(stored == Stored::too_large ? TOO_LARGE : CANNOT_CHECK_IMAGE));
        return;
    }
    const std::optional<std::string> check = env().read_output("/sbin/sysupgrade -T " + image);
    if (!check) {
        request.answer(admin_text(CANNOT_CHECK_IMAGE));
        return;
    }
    const std::string verdict = first_line(*check, true);
    // An empty first line, or one that mentions metadata, counts as a passed check. Any other line
    // is sent back as the reason.
    if (!verdict.empty() && verdict.find("metadata") == std::string::npos) {
        request.answer(admin_text(verdict));
        return;
    }
    const std::optional<std::string> sum = env().read_output("md5sum " + image);
    char digest[TOOL_LINE_MAX + 1] = "";
    // md5sum prints the digest as its first word, so the answer is "Ok," followed by the digest.
    if (!sum || sscanf(sum->c_str(), "%254s", digest) != 1) {
        request.answer(admin_text(CANNOT_CHECK_IMAGE));
        return;
    }
    request.answer(admin_text(std::string("Ok,") + digest));
}

void admin_flash_firmware(PortalRequest& request) {
    const int keep_settings = std::atoi(portal_param(request, "keep_settings", 2).c_str());
    const std::string image = admin_paths().firmware_dir + "/" + FIRMWARE_NAME;
    const std::optional<std::string> output = env().read_output(
        keep_settings != 0 ? "/sbin/sysupgrade -q " + image : "/sbin/sysupgrade -n -q " + image);
    if (!output) {
        request.answer(admin_text("Unavailable flash firmware"));
        return;
    }
    const bool refused = first_line(*output, true).find("Invalid image type") != std::string::npos;
    request.answer(admin_text(refused ? "Error" : "Ok"));
}

// The new file replaces the certificate in one rename, so the running one
// stays in place until then and never goes missing.
void admin_upload_certificate(PortalRequest& request) {
    if (!admin_query_authorised(request)) {
        request.answer(admin_text(ADMIN_NOT_AUTHORIZED));
        return;
    }
    std::unique_lock<std::mutex> lock(upload_mutex(), std::try_to_lock);
    const AdminPaths& paths = admin_paths();
    // The upload lands in the certificate's own directory, so the later rename stays on one file
    // system.
    const std::string directory = paths.certificate.substr(0, paths.certificate.rfind('/'));
    const std::string upload = directory + "/" + CERTIFICATE_UPLOAD_NAME;
    const Stored stored = lock.owns_lock()
                              ? store_upload(request, directory, CERTIFICATE_UPLOAD_NAME)
                              : Stored::failed;
    if (stored != Stored::whole) {
        request.answer(admin_text(stored == Stored::too_large ? TOO_LARGE : CANNOT_CHECK_PEM));
        return;
    }
    if (!holds_every_pem_marker(upload)) {
        request.answer(admin_text("Not valid pem file"));
        return;
    }
    const int renamed = std::rename(upload.c_str(), paths.certificate.c_str());
    log_result(LOG_LEVEL_INFO, "rename " + upload + " to " + paths.certificate, renamed);
    if (renamed != 0) {
        log_result(LOG_LEVEL_ERROR, "remove " + upload, std::remove(upload.c_str()));
        request.answer(admin_text("Something wrong, plz again upload pem file!!!"));
        return;
    }
    request.answer(admin_text("Ok"));
    // Flushed before the reload or restart, so the admin page receives "Ok".
    request.flush();
    log_message(LOG_LEVEL_ERROR, LOG_TAG_DAEMON, __LINE__, 0, "uploadssl");
    // The web server takes the certificate when the daemon starts; a reload
    // keeps every guest logged in, a plain restart is what is left when
    // that fails.
    admin_run(admin_hooks().reload_keeping_sessions);
    request_restart("new certificate");
}
