// The system's text for an error number, through whichever strerror_r the
// C library has: the POSIX one (the router's musl) returns 0 and fills the
// buffer; the GNU one (glibc when _GNU_SOURCE is defined, as g++ does)
// returns the text, which may lie outside the buffer. Which one is chosen at
// compile time, by overload; another form fails to compile.
#pragma once

#include <string>

std::string error_text(int error_number);

// The text from either form's result; both are declared so that the form
// this machine does not use is tested too.
const char* strerror_r_text(int posix_result, const char* buffer);
const char* strerror_r_text(const char* gnu_result, const char* buffer);
