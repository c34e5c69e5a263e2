// A second process for IPC tests. Commands:
//   shm-create ROW                 create the row's segment (exit 0/1)
//   shm-write ROW OFFSET TEXT      attach the row and write TEXT at OFFSET
//   shm-read ROW OFFSET LENGTH     attach the row and print LENGTH bytes as hex
//   mq-send NAME LENGTH BYTE       send a LENGTH-byte message filled with BYTE (a number)
//   mq-send-file NAME FILE         send the bytes of FILE as one message
//   mq-create NAME MAXMSG MSGSIZE  create the queue for reading, as its owner does
//   mq-read NAME TIMEOUT_MS FILE   write the oldest message to FILE; exit 3 when none came
//   mq-unlink NAME                 remove the queue
//   bos-answer TIMEOUT_MS FILE     take the oldest request of "/bos-msq"; when it is a
//                                  device-state request (type 5) answer it on
//                                  "/unitreport-msq" with type 4 and the bytes of FILE (at
//                                  most 2048, zero-padded); exit 3 when none came, 4 when
//                                  the request was of another type
// QV_ROOT must name the same root as the test's.
#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bos_request.h"
#include "ipc.h"
#include "qv_shm.h"
#include "sized_queue.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: ipc_peer shm-create ROW | shm-write ROW OFFSET TEXT | "
                 "shm-read ROW OFFSET LENGTH | mq-send NAME LENGTH BYTE | mq-send-file NAME FILE | "
                 "mq-create NAME MAXMSG MSGSIZE | mq-read NAME TIMEOUT_MS FILE | mq-unlink NAME | "
                 "bos-answer TIMEOUT_MS FILE\n");
    return 2;
}

bool inRow(int row, long offset, long length) {
    return offset >= 0 && length >= 0 && offset + length <= get_shm_size(row);
}

// One message of the queue within timeoutMs into message: 0, 3 when none came, 1 on an
// error.
int receiveOne(const char* name, long timeoutMs, std::vector<char>& message) {
    const mqd_t queue = mq_open(name, O_RDONLY);
    if (queue == (mqd_t)-1) {
        std::perror("mq_open");
        return 1;
    }
    mq_attr attr{};
    mq_getattr(queue, &attr);
    message.assign(static_cast<size_t>(attr.mq_msgsize), 0);
    const ssize_t n = receiveWithin(queue, message.data(), message.size(), timeoutMs);
    const int error = errno;
    mq_close(queue);
    if (n < 0)
        return error == ETIMEDOUT ? 3 : 1;
    message.resize(static_cast<size_t>(n));
    return 0;
}

// One message of the queue within timeoutMs, written whole to file: 0, 3 when none came,
// 1 on an error.
int readOne(const char* name, long timeoutMs, const char* file) {
    std::vector<char> message;
    const int result = receiveOne(name, timeoutMs, message);
    if (result != 0)
        return result;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    return out ? 0 : 1;
}

// The device-state report's answer, as corvexd sends it: a type byte and 2048 bytes.
int answerReport(long timeoutMs, const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return 1;
    const std::vector<char> text((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::vector<char> request;
    const int result = receiveOne(BOS_MSQ_NAME, timeoutMs, request);
    if (result != 0)
        return result;
    if (request.empty() || request[0] != BOS_UNIT_REPORT)
        return 4;
    std::vector<char> reply(2049, 0);
    reply[0] = 4;
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 2048), reply.begin() + 1);
    return ipc_send_message("/unitreport-msq", reply.data(), static_cast<int>(reply.size()));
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
    if (cmd == "mq-create" && argc == 5) {
        mq_attr attr{};
        attr.mq_maxmsg = std::atol(argv[3]);
        attr.mq_msgsize = std::atol(argv[4]);
        const mode_t old = umask(0);
        const mqd_t queue = mq_open(argv[2], O_RDONLY | O_CREAT, 0666, &attr);
        umask(old);
        if (queue == (mqd_t)-1) {
            std::perror("mq_open");
            return 1;
        }
        mq_close(queue);
        return 0;
    }
    if (cmd == "mq-read" && argc == 5)
        return readOne(argv[2], std::atol(argv[3]), argv[4]);
    if (cmd == "bos-answer" && argc == 4)
        return answerReport(std::atol(argv[2]), argv[3]);
    if (cmd == "mq-unlink")
        return mq_unlink(argv[2]) == 0 ? 0 : 1;
    return usage();
}
