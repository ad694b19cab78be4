/*
 * Turns an error number into text through whichever strerror_r the library declares, choosing the
 * strerror_r_text overload that matches its return type.
 */
#include "core/error_text.h"

#include <cstring>
#include <type_traits>

const char* strerror_r_text(int posix_result, const char* buffer) {
    // A non-zero POSIX status leaves the buffer's content unreliable, so a fixed text replaces it.
    return posix_result == 0 ? buffer : "Unknown error";
}

const char* strerror_r_text(const char* gnu_result, const char*) { return gnu_result; }

std::string error_text(int error_number) {
    // Starts empty so the buffer already holds a valid string before the call.
    char buffer[128] = "";
    using Result = decltype(strerror_r(error_number, buffer, sizeof buffer));
    static_assert(std::is_same_v<Result, int> || std::is_same_v<Result, char*>,
                  "strerror_r returns neither the POSIX status nor the GNU text");
    return strerror_r_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
}
