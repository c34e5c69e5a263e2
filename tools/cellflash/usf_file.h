// The module firmware file: blocks of a 16-bit little-endian length and that many
// bytes, read from start to end. One owner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class UsfFile {
public:
    enum class Next { Block, End, Truncated };

    UsfFile() = default;
    ~UsfFile() { close(); }
    UsfFile(const UsfFile&) = delete;
    UsfFile& operator=(const UsfFile&) = delete;

    // Opens the file (a board path or a relative one). False when it cannot be read.
    bool open(const std::string& path);
    void close();

    // Blocks whose length field is complete, counted from the start; the file is left
    // at its start. A last block shorter than its length counts.
    unsigned countBlocks();

    // Reads the next block: its length bytes and data into block (at most 2 + 65535
    // bytes). Truncated: the data ends early, *got bytes of *length. End: no block left
    // (a lone trailing byte is no length).
    Next next(std::vector<uint8_t>* block, size_t* got, unsigned* length);

private:
    FILE* file_ = nullptr;
};
