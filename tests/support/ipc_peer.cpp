// A second process for IPC tests. Commands:
//   shm-create ROW                 create the row's segment (exit 0/1)
//   shm-write ROW OFFSET TEXT      attach the row and write TEXT at OFFSET
//   shm-read ROW OFFSET LENGTH     attach the row and print LENGTH bytes as hex
//   mq-send NAME LENGTH BYTE       send a LENGTH-byte message filled with BYTE (a number)
//   mq-send-file NAME FILE         send the bytes of FILE as one message
// QV_ROOT must name the same root as the test's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ipc.h"
#include "qv_shm.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: ipc_peer shm-create ROW | shm-write ROW OFFSET TEXT | "
        "shm-read ROW OFFSET LENGTH | mq-send NAME LENGTH BYTE | mq-send-file NAME FILE\n");
    return 2;
}

bool inRow(int row, long offset, long length) {
    return offset >= 0 && length >= 0 && offset + length <= get_shm_size(row);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "shm-create")
        return qv_shm_create(std::atoi(argv[2])) == 0 ? 0 : 1;
    if (cmd == "shm-write" && argc == 5) {
        const int row = std::atoi(argv[2]);
        const long offset = std::atol(argv[3]);
        const size_t len = std::strlen(argv[4]);
        if (qv_shm_attach(row) != 0 || !inRow(row, offset, static_cast<long>(len)))
            return 1;
        std::memcpy(static_cast<char*>(qv_shm_mapping[row].address) + offset, argv[4], len);
        return qv_shm_detach(row) == 0 ? 0 : 1;
    }
    if (cmd == "shm-read" && argc == 5) {
        const int row = std::atoi(argv[2]);
        const long offset = std::atol(argv[3]);
        const long len = std::atol(argv[4]);
        if (qv_shm_attach(row) != 0 || !inRow(row, offset, len))
            return 1;
        const auto* bytes = static_cast<const unsigned char*>(qv_shm_mapping[row].address) + offset;
        for (long i = 0; i < len; ++i)
            std::printf("%02x", bytes[i]);
        std::printf("\n");
        return 0;
    }
    if (cmd == "mq-send" && argc == 5) {
        const long len = std::atol(argv[3]);
        if (len < 0 || len > 1 << 20)
            return usage();
        std::vector<char> message(static_cast<size_t>(len), static_cast<char>(std::atoi(argv[4])));
        return ipc_send_message(argv[2], message.data(), static_cast<int>(len));
    }
    if (cmd == "mq-send-file" && argc == 4) {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in)
            return 1;
        const std::vector<char> message((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        return ipc_send_message(argv[2], message.data(), static_cast<int>(message.size()));
    }
    return usage();
}
