/*
 * Implements the card and module memory commands on top of the E680 request and exchange helpers.
 * Small builders lay out the request forms, and takeRaw() and takeHex() copy answer data only when
 * the frame is long enough. Hex variants either convert their text and call the raw command or
 * print the answer directly. Everything goes through the shared command and answer buffers, and
 * bb_byte carries the key selector from one MIFARE request to the next, so calls must not run at
 * the same time.
 */
#include "e680_cards.h"

#include <cstring>

#include "e680_exchange.h"

namespace {

// Key selector: bit 0 key B, bit 1 key store, bits 2-6 the key number.
u8 keySelector(char type, char keyNo) {
    // A key number above 31 keeps the one used last. Key 3 with a nonzero type gives 0x0C | 0x02 |
    // 0x01 = 0x0F; key 32 with type 0 after that keeps 0x0C and gives 0x0E.
    u8 selector = bb_byte & 0x7C;
    if (static_cast<u8>(keyNo) <= 31)
        selector = static_cast<u8>(static_cast<u8>(keyNo) << 2);
    selector |= 0x02;
    if (type)
        selector |= 0x01;
    bb_byte = selector;
    return selector;
}

// A MIFARE request: selector, block, six zero bytes, then extra bytes of data.
void mifareRequest(u8 code, char block, char type, char keyNo, int extra) {
    // The ten fixed bytes are length, code, selector, block and six zeros, which e680_request()
    // has already cleared. Extra data therefore starts at index 10.
    e680_request(static_cast<u8>(10 + extra), code);
    command[2] = keySelector(type, keyNo);
    command[3] = static_cast<u8>(block);
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void putValue(u8* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(value >> (8 * i));
}

// Null or too short text is refused before stopb() reads it. Longer text is accepted and only its
// first digits are used.
bool fromHex(const char* text, int digits, u8* out) {
    if (!text || static_cast<int>(strnlen(text, static_cast<size_t>(digits))) < digits)
        return false;
    return stopb(reinterpret_cast<const u8*>(text), digits, out) == 0;
}

// count answer bytes from offset, raw with a NUL, when the answer carries them.
int takeRaw(int offset, int count, u8* out) {
    // offset counts from the start of the frame, whose data begins at 2. Offset 15 with 16 bytes
    // needs 13 + 16 = 29 answer bytes.
    if (count < 0 || offset - 2 + count > e680_answer_length())
        return 0;
    std::memcpy(out, JMY_RCV_DATA + offset, static_cast<size_t>(count));
    // The added NUL means out must hold count + 1 bytes, also for binary data.
    out[count] = 0;
    return 1;
}

// out needs 2 * count + 1 bytes.
int takeHex(int offset, int count, char* out) {
    if (count < 0 || offset - 2 + count > e680_answer_length())
        return 0;
    e680_hex(out, JMY_RCV_DATA + offset, count);
    return 1;
}

int echo(int readSize) {
    return e680_exchange(readSize) ? 1 : 0;
}

int simple(u8 code, int readSize) {
    e680_request(2, code);
    return echo(readSize);
}

int withByte(u8 code, char value, int readSize) {
    e680_request(3, code);
    command[2] = static_cast<u8>(value);
    return echo(readSize);
}

int valueCommand(u8 code, char block, char type, char keyNo, uint32_t value) {
    mifareRequest(code, block, type, keyNo, 4);
    putValue(command + 10, value);
    return echo(10);
}

// The address goes high byte first: 0x0123 is sent as 01 23. Five header bytes leave room for 250
// data bytes in a frame whose length is one byte; a read passes 0 for dataBytes.
bool addressRequest(u8 code, int address, int count, int dataBytes) {
    if (count < 0 || count > 255 || address < 0 || address > 0xFFFF || 5 + dataBytes > 255)
        return false;
    e680_request(static_cast<u8>(5 + dataBytes), code);
    command[2] = static_cast<u8>(address >> 8);
    command[3] = static_cast<u8>(address);
    command[4] = static_cast<u8>(count);
    return true;
}

bool blocksRequest(u8 code, char first, int count) {
    if (count < 0 || count > 255)
        return false;
    e680_request(4, code);
    command[2] = static_cast<u8>(first);
    command[3] = static_cast<u8>(count);
    return true;
}

// len selects the operation: 0x12 reads, 0x22 writes. The first head byte is len less 2. Head, id
// and tail fill indexes 2 to 17, so a write's 16 data bytes follow at 18 and end the frame at 34,
// which is 0x22.
bool feliCaRequest(u8 len, const char* idmText, char block) {
    u8 idm[8];
    if (!fromHex(idmText, 16, idm))
        return false;
    e680_request(len, 0x2F);
    const u8 head[2] = {static_cast<u8>(len == 0x12 ? 0x10 : 0x20),
                        static_cast<u8>(len == 0x12 ? 0x06 : 0x08)};
    std::memcpy(command + 2, head, 2);
    std::memcpy(command + 4, idm, 8);
    const u8 tail[6] = {0x01, 0x09, 0x00, 0x01, 0x80, static_cast<u8>(block)};
    std::memcpy(command + 12, tail, 6);
    return true;
}

}  // namespace

int E680_Load_Key_Hex(char keyNo, const char* keyText) {
    u8 key[6];
    if (!fromHex(keyText, 12, key))
        return 0;
    e680_request(9, 0x2D);
    command[2] = static_cast<u8>(keyNo);
    std::memcpy(command + 3, key, 6);
    return echo(10);
}

// out needs 17 bytes; the hex variant below needs 33.
int E680_Read_Block(char block, char type, char keyNo, u8* out) {
    mifareRequest(0x21, block, type, keyNo, 0);
    return e680_exchange(50) ? takeRaw(2, 16, out) : 0;
}

int E680_Read_Block_Hex(char block, char type, char keyNo, char* out) {
    mifareRequest(0x21, block, type, keyNo, 0);
    return e680_exchange(50) ? takeHex(2, 16, out) : 0;
}

int E680_Write_Block(char block, char type, char keyNo, const u8* data) {
    mifareRequest(0x22, block, type, keyNo, 16);
    // Copied after mifareRequest(), which clears the whole buffer.
    std::memcpy(command + 10, data, 16);
    return echo(10);
}

int E680_Write_Block_Hex(char block, char type, char keyNo, const char* text) {
    u8 data[16];
    return fromHex(text, 32, data) ? E680_Write_Block(block, type, keyNo, data) : 0;
}

// The sector number travels in the block byte. out needs 65 bytes, or 129 for the hex variant.
int E680_Read_Sector(char sector, char type, char keyNo, u8* out) {
    mifareRequest(0x29, sector, type, keyNo, 0);
    return e680_exchange(100) ? takeRaw(2, 64, out) : 0;
}

int E680_Read_Sector_Hex(char sector, char type, char keyNo, char* out) {
    mifareRequest(0x29, sector, type, keyNo, 0);
    return e680_exchange(100) ? takeHex(2, 64, out) : 0;
}

int E680_Value_Init(char block, char type, char keyNo, uint32_t value) {
    return valueCommand(0x23, block, type, keyNo, value);
}

int E680_Value_Read(char block, char type, char keyNo, uint32_t* value) {
    mifareRequest(0x24, block, type, keyNo, 0);
    if (!e680_exchange(50) || e680_answer_length() < 4)
        return 0;
    *value = 0;
    // Reverses putValue(): answer bytes 04 03 02 01 give 0x01020304.
    for (int i = 0; i < 4; ++i)
        *value |= static_cast<uint32_t>(JMY_RCV_DATA[2 + i]) << (8 * i);
    return 1;
}

int E680_Value_Increment(char block, char type, char keyNo, uint32_t value) {
    return valueCommand(0x25, block, type, keyNo, value);
}

int E680_Value_Decrement(char block, char type, char keyNo, uint32_t value) {
    return valueCommand(0x26, block, type, keyNo, value);
}

// Returns 16 bytes from one request, four times what E680_Write_Page() sends.
int E680_Read_Pages(char page, u8* out) {
    e680_request(3, 0x41);
    command[2] = static_cast<u8>(page);
    return e680_exchange(50) ? takeRaw(2, 16, out) : 0;
}

int E680_Read_Pages_Hex(char page, char* out) {
    e680_request(3, 0x41);
    command[2] = static_cast<u8>(page);
    return e680_exchange(50) ? takeHex(2, 16, out) : 0;
}

int E680_Write_Page(char page, const u8* data) {
    e680_request(7, 0x42);
    command[2] = static_cast<u8>(page);
    std::memcpy(command + 3, data, 4);
    return echo(10);
}

int E680_Write_Page_Hex(char page, const char* text) {
    u8 data[4];
    return fromHex(text, 8, data) ? E680_Write_Page(page, data) : 0;
}

int E680_Read_Address_Data(int address, int count, u8* out) {
    if (!addressRequest(0x15, address, count, 0))
        return 0;
    return e680_exchange(90) ? takeRaw(2, count, out) : 0;
}

int E680_Read_Address_Data_Hex(int address, int count, char* out) {
    if (!addressRequest(0x15, address, count, 0))
        return 0;
    return e680_exchange(90) ? takeHex(2, count, out) : 0;
}

int E680_Write_Address_Data(int address, int count, const u8* data) {
    // count is passed twice, as the count byte and as the size of the data, so a write is limited
    // to 250 bytes while a read may ask for 255.
    if (!addressRequest(0x16, address, count, count))
        return 0;
    std::memcpy(command + 5, data, static_cast<size_t>(count));
    return echo(90);
}

int E680_Write_Address_Data_Hex(int address, int count, const char* text) {
    u8 data[256];
    // count is checked before the conversion, because fromHex() would otherwise write past data.
    if (count < 0 || count > 250 || !fromHex(text, 2 * count, data))
        return 0;
    return E680_Write_Address_Data(address, count, data);
}

// The module decides the size. A one-byte frame length allows up to 253 data bytes, so out needs
// 254 bytes, or 507 for the hex variant.
int E680_Command_51(int* length, u8* out) {
    if (!simple(0x51, 20))
        return 0;
    *length = e680_answer_length();
    return takeRaw(2, *length, out);
}

int E680_Command_51_Hex(int* length, char* out) {
    if (!simple(0x51, 20))
        return 0;
    *length = e680_answer_length();
    return takeHex(2, *length, out);
}

int E680_Exchange(int n, const u8* data, int* length, u8* out) {
    // At most 253 bytes fit beside the length and code bytes.
    if (n < 0 || n + 2 > 255)
        return 0;
    e680_request(static_cast<u8>(n + 2), 0x53);
    std::memcpy(command + 2, data, static_cast<size_t>(n));
    if (!e680_exchange(300))
        return 0;
    *length = e680_answer_length();
    return takeRaw(2, *length, out);
}

int E680_Exchange_Hex(int n, const char* text, int* length, char* out) {
    u8 data[256];
    if (n < 0 || n + 2 > 255 || !fromHex(text, 2 * n, data))
        return 0;
    // Large enough for the longest answer, 253 bytes, and the NUL added by takeRaw().
    u8 raw[300];
    if (!E680_Exchange(n, data, length, raw))
        return 0;
    e680_hex(out, raw, *length);
    return 1;
}

int E680_Set_70(char value) {
    return withByte(0x70, value, 20);
}

int E680_Set_1D(char value) {
    return withByte(0x1D, value, 20);
}

int E680_15693_Stay_Quiet() {
    return simple(0x5D, 30);
}

int E680_15693_Get_System_Info(char* out) {
    if (!simple(0x5E, 100))
        return 0;
    return takeHex(2, e680_answer_length(), out);
}

int E680_15693_Select(const u8* uid) {
    e680_request(0x0A, 0x5F);
    std::memcpy(command + 2, uid, 8);
    return echo(10);
}

int E680_15693_Read_Blocks(char first, int count, u8* out) {
    if (!blocksRequest(0x54, first, count) || !e680_exchange(200))
        return 0;
    // The whole answer is copied whatever count asked for, so out must be sized for the answer and
    // not only for the requested blocks.
    return takeRaw(2, e680_answer_length(), out);
}

int E680_15693_Read_Blocks_Hex(char first, int count, char* out) {
    if (!blocksRequest(0x54, first, count) || !e680_exchange(300))
        return 0;
    return takeHex(2, e680_answer_length(), out);
}

int E680_15693_Write_Blocks(char first, int count, const u8* data) {
    if (count < 0 || (count + 1) * 4 > 255)
        return 0;  // more than 62 blocks do not fit a frame
    // Four header bytes and four bytes a block: two blocks make a length of 12.
    e680_request(static_cast<u8>((count + 1) * 4), 0x55);
    command[2] = static_cast<u8>(first);
    command[3] = static_cast<u8>(count);
    std::memcpy(command + 4, data, static_cast<size_t>(4 * count));
    return echo(10);
}

int E680_15693_Write_Blocks_Hex(char first, int count, const char* text) {
    u8 data[256];
    // The same limit is applied before converting: 62 blocks are 496 digits and 248 bytes, which
    // fit data.
    if (count < 0 || (count + 1) * 4 > 255 || !fromHex(text, 8 * count, data))
        return 0;
    return E680_15693_Write_Blocks(first, count, data);
}

int E680_15693_Lock_Block(char block) {
    return withByte(0x56, block, 10);
}

int E680_15693_Write_AFI(char afi) {
    return withByte(0x57, afi, 10);
}

int E680_15693_Lock_AFI() {
    return simple(0x58, 10);
}

int E680_15693_Write_DSFID(char dsfid) {
    return withByte(0x59, dsfid, 10);
}

int E680_15693_Lock_DSFID() {
    return simple(0x5A, 10);
}

int E680_15693_Get_Security_Status(char first, int count, char* out) {
    if (!blocksRequest(0x5B, first, count) || !e680_exchange(100))
        return 0;
    return takeHex(2, e680_answer_length(), out);
}

int E680_FeliCa_Polling(char* idm, char* pmm, char* systemCode) {
    e680_request(8, 0x2F);
    const u8 polling[6] = {0x06, 0x00, 0xFF, 0xFF, 0x01, 0x00};
    std::memcpy(command + 2, polling, 6);
    if (!e680_exchange(50))
        return 0;
    // Length 22 means indexes 0 to 21: eight bytes from 4, eight from 12 and two from 20. The
    // texts need 17, 17 and 5 bytes.
    if (JMY_RCV_DATA[0] == 22) {
        e680_hex(idm, JMY_RCV_DATA + 4, 8);
        e680_hex(pmm, JMY_RCV_DATA + 12, 8);
        e680_hex(systemCode, JMY_RCV_DATA + 20, 2);
    }
    return 1;
}

int E680_FeliCa_Read_Block(const char* idmText, char block, u8* out) {
    if (!feliCaRequest(0x12, idmText, block) || !e680_exchange(100))
        return 0;
    // The block starts at index 15, so the frame length must be at least 31.
    return takeRaw(15, 16, out);
}

int E680_FeliCa_Write_Block(const char* idmText, char block, const u8* data) {
    if (!feliCaRequest(0x22, idmText, block))
        return 0;
    // Index 18 is the first byte behind the part feliCaRequest() fills.
    std::memcpy(command + 18, data, 16);
    return echo(100);
}
