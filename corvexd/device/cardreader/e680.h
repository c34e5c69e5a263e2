// Commands of the E680 module (JMY frames) used by the local reader and the factory
// test. 1 when the module echoed the command code, 0 otherwise. Input waiting on the
// port is discarded before each request, so a late answer is never taken for the
// answer of a later command.
#pragma once

#include "jmy.h"

// Opens path at 19200 baud and loads key 0; 1 when the key load is answered,
// otherwise the port is closed again and 0.
int E680_Open_ComPort(const char* path);
int E680_Close_ComPort();

// Card ids are written as upper-case hex text with a terminator: out needs 21 bytes.
int E680_Request_CardSN(char* out);         // ISO 14443A: 8, 14 or 20 digits
int E680_Request_CardSN_14443B(char* out);  // 16 digits, then a short beep
int E680_15693_Inventory(char* out);        // 18 digits, then a short beep

int E680_ledset(char value);
int E680_buzzerset(char value);
int E680_Working_Mode_Set(char on);
int E680_Load_Key(char keyNo, const u8* key);
// The module's version: up to 29 answer bytes and a terminator; out needs 30 bytes.
int E680_Read_Version(u8* out);
