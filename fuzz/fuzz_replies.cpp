// Feeds arbitrary device bytes to every reader of device replies: reply codes,
// device information, the entry stream and records, drive status, the drive
// list and read replies. The bytes wait on one end of a socket pair that the
// library uses as its port; the library's requests go unread into the other.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link.h"
#include "pda.h"
#include "posix/conv.h"

namespace {

void run_step(int step) {
    switch (step) {
    case 0: {
        pda_deviceinfo info;
        if (link_open(&info) == 0) link_info = info;
        break;
    }
    case 1: {
        pda_finddata record{};
        if (pda_findfirst("M:\\*.*", -1, &record) == 0)
            while (pda_findnext(&record) == 0) {
            }
        pda_findclose(&record);
        break;
    }
    case 2: {
        pda_finddata record{};
        pda_file_getdata("M:\\A.TXT", &record);
        break;
    }
    case 3: {
        pda_drivestatus status{};
        pda_drive_query_status("M:", &status);
        break;
    }
    case 4: {
        char drives[256];
        char *buffer = drives;
        pda_getdrives(&buffer);
        break;
    }
    case 5: {
        std::vector<unsigned char> buffer(3000);
        pda_fileread("H1", static_cast<int32_t>(buffer.size()), buffer.data());
        break;
    }
    case 6: {
        char text[256];
        pda_machine_get_error(-33, text);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TAVTIMEOUT", "100", 1);
    conv_create(850);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 60000) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
    // The device's bytes are all on the line before the first request.
    int big = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
    shutdown(fds[1], SHUT_WR);
    port_attach_fd(fds[0]);
    link_info = pda_deviceinfo{};
    link_info.max_frame = 1124;
    for (int step = data[0] % 7; step < 7; ++step) run_step(step);
    port_close();
    close(fds[1]);
    return 0;
}
