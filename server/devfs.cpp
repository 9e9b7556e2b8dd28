#include "devfs.h"

#include "errors.h"

#include <unistd.h>

void device_close_handles(Device &dev) {
    for (auto &[text, h] : dev.handles) close(h.fd);
    dev.handles.clear();
}

Reply devfs_drive_list(Device &) { return reply_payload(""); }
Reply devfs_drive_status(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_list(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_entry(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_mkdir(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_rmdir(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_attributes(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_time(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_delete(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_rename(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_copy(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_open(Device &, const std::string &) { return reply_error(DEV_ERR_NODIR); }
Reply devfs_close(Device &, const std::string &) { return reply_error(DEV_ERR_HANDLE); }
Reply devfs_read(Device &, const std::string &) { return reply_error(DEV_ERR_HANDLE); }
Reply devfs_write(Device &, const std::string &) { return reply_error(DEV_ERR_HANDLE); }
