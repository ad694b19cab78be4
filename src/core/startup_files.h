// The files start-up cannot do without. Their readers end the process on
// failure, as start-up's defined fatal exits do, so only start-up uses them:
// at run time every exit goes through request_restart (restart.h).
#pragma once

#include <string>

// Whole file into out. Ends the process on failure: status 1 when the file
// cannot be opened ("File error read_file_to_str"), 2 when its size cannot be
// told ("Memory error read_file_to_str"), 3 when it reads short ("Reading
// error read_file_to_str").
void read_file_to_str(const std::string& path, std::string& out);

// Whole file as text. Logs the error text and ends the process with status
// 1 when the file cannot be opened.
std::string whole_file_or_exit(const std::string& path, const char* error);
