// The E680 card operations the daemon does not call: MIFARE Classic blocks, sectors
// and values, 4-byte pages, addressed data, raw exchanges, ISO 15693 and FeliCa.
// 1 when the module echoed the command (with the data the answer must carry), else 0.
// Raw outputs get the bytes and a NUL, hex outputs two digits per byte and a NUL;
// hex inputs that are not hex digits give 0 without sending. Variable answers are
// bounded by the command's read size: an out buffer of that many bytes (twice that
// for hex) always suffices. Counts that do not fit a frame are refused with 0.
#pragma once

#include "jmy.h"

int E680_Load_Key_Hex(char keyNo, const char* keyText);

// type: nonzero for key B; keyNo: 0 to 31 (others keep the previous key number).
int E680_Read_Block(char block, char type, char keyNo, u8* out);        // 16 bytes
int E680_Read_Block_Hex(char block, char type, char keyNo, char* out);  // 32 digits
int E680_Write_Block(char block, char type, char keyNo, const u8* data);
int E680_Write_Block_Hex(char block, char type, char keyNo, const char* text);
int E680_Read_Sector(char sector, char type, char keyNo, u8* out);        // 64 bytes
int E680_Read_Sector_Hex(char sector, char type, char keyNo, char* out);  // 128 digits
int E680_Value_Init(char block, char type, char keyNo, uint32_t value);
int E680_Value_Read(char block, char type, char keyNo, uint32_t* value);
int E680_Value_Increment(char block, char type, char keyNo, uint32_t value);
int E680_Value_Decrement(char block, char type, char keyNo, uint32_t value);

int E680_Read_Pages(char page, u8* out);        // 16 bytes
int E680_Read_Pages_Hex(char page, char* out);  // 32 digits
int E680_Write_Page(char page, const u8* data);
int E680_Write_Page_Hex(char page, const char* text);

int E680_Read_Address_Data(int address, int count, u8* out);
int E680_Read_Address_Data_Hex(int address, int count, char* out);
int E680_Write_Address_Data(int address, int count, const u8* data);
int E680_Write_Address_Data_Hex(int address, int count, const char* text);

int E680_Command_51(int* length, u8* out);
int E680_Command_51_Hex(int* length, char* out);
int E680_Exchange(int n, const u8* data, int* length, u8* out);
int E680_Exchange_Hex(int n, const char* text, int* length, char* out);
int E680_Set_70(char value);
int E680_Set_1D(char value);

int E680_15693_Stay_Quiet();
int E680_15693_Get_System_Info(char* out);
int E680_15693_Select(const u8* uid);
int E680_15693_Read_Blocks(char first, int count, u8* out);
int E680_15693_Read_Blocks_Hex(char first, int count, char* out);
int E680_15693_Write_Blocks(char first, int count, const u8* data);
int E680_15693_Write_Blocks_Hex(char first, int count, const char* text);
int E680_15693_Lock_Block(char block);
int E680_15693_Write_AFI(char afi);
int E680_15693_Lock_AFI();
int E680_15693_Write_DSFID(char dsfid);
int E680_15693_Lock_DSFID();
int E680_15693_Get_Security_Status(char first, int count, char* out);

// IDm and PMm as 16 digits, the system code as 4; all three untouched unless the
// answer has LEN 22.
int E680_FeliCa_Polling(char* idm, char* pmm, char* systemCode);
int E680_FeliCa_Read_Block(const char* idmText, char block, u8* out);  // 16 bytes
int E680_FeliCa_Write_Block(const char* idmText, char block, const u8* data);
