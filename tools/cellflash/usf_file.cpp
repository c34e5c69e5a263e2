/*
 * Reads a firmware file as a chain of length-prefixed blocks: after open, countBlocks hops from
 * header to header and rewinds, then next hands out a block per call.
 */
#include "usf_file.h"

#include "qv_root.h"

bool UsfFile::open(const std::string& path) {
    close();
    file_ = std::fopen(qv_path(path).c_str(), "rbe");
    return file_ != nullptr;
}

void UsfFile::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

unsigned UsfFile::countBlocks() {
    if (!file_)
        return 0;
    unsigned blocks = 0;
    uint8_t header[2];
    std::rewind(file_);
    while (std::fread(header, 1, 2, file_) == 2) {
        ++blocks;
        const long length = header[0] | (header[1] << 8);
        // fseek may go past the end of a file, so a cut last block is counted before the next
        // header read fails.
        if (std::fseek(file_, length, SEEK_CUR) != 0)
            break;
    }
    std::rewind(file_);
    return blocks;
}

UsfFile::Next UsfFile::next(std::vector<uint8_t>* block, size_t* got, unsigned* length) {
    block->clear();
    *got = 0;
    *length = 0;
    uint8_t header[2];
    if (!file_ || std::fread(header, 1, 2, file_) != 2)
        return Next::End;
    *length = header[0] | (header[1] << 8);
    // Length bytes 0x34 0x12 make 0x1234: 4660 data bytes, 4662 in block.
    block->resize(2 + *length);
    (*block)[0] = header[0];
    (*block)[1] = header[1];
    *got = std::fread(block->data() + 2, 1, *length, file_);
    return *got == *length ? Next::Block : Next::Truncated;
}
