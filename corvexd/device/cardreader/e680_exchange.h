// Building blocks of the E680 commands, shared by the command files of the driver.
#pragma once

#include "jmy.h"

// Clears command and sets LEN and the command code.
void e680_request(u8 len, u8 code);
// Sends command as a frame (discarding stale input first) and reads the answer: true
// when a whole frame echoing the code arrived within readSize bytes.
bool e680_exchange(int readSize);
// Data bytes of the last answer, LEN - 2; never more than the read size less 3.
int e680_answer_length();
// count bytes as upper-case hex with a terminator.
void e680_hex(char* out, const u8* bytes, int count);
