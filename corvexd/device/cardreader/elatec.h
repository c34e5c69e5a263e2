// Driver of the ELATEC module at 9600 baud on the shared reader port: the commands
// "0" (version), "1" (disable) and "2" (enable), and the card lines the module sends
// by itself while enabled. A line cut short by the read is completed by the next read.
#pragma once

#include <cstddef>

int ELATEC_Open_ComPort(const char* path);  // 1, or 0 with the port released
int ELATEC_Close_ComPort();                 // waits 100 ms; 1
// 1 when the answer to "0" ends in "K" and one more character; out gets the answer
// without its last four characters, cut to size - 1.
int ELATEC_Read_New_Firmware(char* out, size_t size);
int ELATEC_enable();
int ELATEC_disable();
// 1 with the id of the first card line in out. 0 without a whole line (the part read
// so far is in out and is kept for the next read) or for a line that does not fit
// size - 1 characters.
int ELATEC_Read_CardID(char* out, size_t size);
int ELATEC_Is_Ok();
