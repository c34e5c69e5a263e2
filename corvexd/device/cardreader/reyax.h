// Driver of the REYAX module: AT-style lines at 115200 baud on the shared reader port.
// Input waiting on the port is discarded before each command. Texts copied out are
// bounded by the caller's size and always terminated.
#pragma once

#include <cstddef>

int REYAX_Open_ComPort(const char* path);  // 1, or 0 with the port released
int REYAX_Close_ComPort();                 // waits 100 ms; 1
// The text between the last "[" and "]" of a "+VER" answer, cut to size - 1.
int REYAX_Read_Firmware(char* out, size_t size);
// 1 with the card number in out; 0 for no card, a bad answer, or a number that does
// not fit size - 1 characters (out is then left empty).
int REYAX_Request_CardSN(char* out, size_t size);
int REYAX_LedSet(int n);
int REYAX_BuzzerSet(int duration);
int REYAX_TXPSet(int power);
int REYAX_Reset();
int REYAX_Is_Ok();
