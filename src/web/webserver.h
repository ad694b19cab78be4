// The embedded web server: public interface.
#pragma once

// MD5 of the concatenation of the given strings, ended by a null pointer.
// out receives 32 lowercase hex digits and a NUL.
void web_md5(char out[33], ...);
