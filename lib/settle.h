// Outcomes in doubt are asked, never assumed: after a request that changes
// the device's files got an answer that may have been another request's,
// the device is asked what it holds, on a line brought back in step, and a
// request it did not carry out is made again. The caller holds the lock.
#pragma once

#include <cstdint>
#include <string>

// What the device holds under `device_path`: 1 an entry of that name, 0
// none ("no such file" or "no such folder"), -1 no answer to be had.
int settle_presence(const std::string &device_path);

// An erase or folder removal (`command`, counted text `device_path`) whose
// answer `status` is in doubt: 0 when the name is gone, else the status of
// the request made again in step (or of the doubt, when none can be had).
uint32_t settle_removal(uint8_t command, const std::string &device_path, uint32_t status);

// A rename from `from` to `to` (sent as "from>to") whose answer is in doubt:
// 0 when the entry stands under `to` and no longer under `from`, else as
// settle_removal.
uint32_t settle_rename(const std::string &from, const std::string &to, uint32_t status);
