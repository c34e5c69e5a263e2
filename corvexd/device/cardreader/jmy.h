// The JMY frame of the E680 module (LEN, command code, data, XOR checksum) over the
// shared reader port, its process-wide buffers, and the hexadecimal helpers the
// drivers share. One exchange at a time; the caller serialises.
#pragma once

#include "serialport.h"

extern u8 command[512];        // request being built: [0] LEN, [1] code, [2..] data
extern u8 SndCommand[512];     // the frame to send
extern int slen;               // length of the last frame prepared
extern u8 JMY_RCV_DATA[2048];  // the last answer as read
extern int JMY_RCV_LEN;        // bytes in JMY_RCV_DATA
extern u8 bb_byte;             // key selector of the MIFARE commands

// Builds SndCommand from command: its first LEN bytes and their XOR. LEN + 1.
int PrepareCmd();

// Waits the fixed time of the command code in command[1], then reads up to length
// bytes once. 1 when they hold a whole frame (LEN at least 2, LEN + 1 bytes present,
// checksum right) that echoes the command code, moved to the start of JMY_RCV_DATA;
// whole frames of other codes before it are skipped. -1 otherwise or on a read error.
int Recv_Data(int length);

// Hex digit pairs of either case to bytes, high digit first; length rounded down to
// even. 0, or -1 at the first non-hex character (bytes so far stay in out).
int stopb(const u8* hex, int length, u8* out);
// Bytes to upper-case hex, two digits each, no terminator. 0.
int pbtos(const u8* in, int length, u8* out);
// strlen(hex)/2 pairs to bytes, unchecked; mode 1 shows bytes below 32 as "." and
// doubles "&". out gets a terminator and needs room for twice the pairs plus one.
void GetResponseMsg(char* hex, u8* out, int mode);
// The value of a MIFARE value block given as 32 hex characters, or -1.
int JMY_CheckValueBlock(const char* hex);
