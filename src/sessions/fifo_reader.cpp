#include "sessions/fifo_reader.h"

void fifo_reader_thread(int, int) {}
