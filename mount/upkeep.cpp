// The upkeep after a change: the parts that keep something of the device are
// told in the order they rely on (listings before contents, contents before
// open files).
#include "upkeep.h"

#include "cache.h"
#include "files.h"
#include "kept.h"
#include "kernel.h"
#include "leftovers.h"
#include "names.h"
#include "pda.h"

void upkeep_made(const std::string &path, int32_t attrib) {
    cache_put_new(path, attrib);
    // A new folder is empty, so its listing is known at once without asking the device.
    if (attrib & PDA_ATTR_DIRECTORY) cache_empty_folder(path);
}

void upkeep_removed(const std::string &path, bool folder) {
    cache_remove(path);
    // What was kept of a folder's listing goes with it; a file may still be open here, so its open
    // handles are told instead.
    if (folder) cache_forget(path);
    else files_unlinked(path);
}

void upkeep_hidden(const std::string &from, const std::string &to, bool removed) {
    // With `removed` false the device file still stands under `from`, so its listing entry stays.
    if (removed) cache_remove(from);
    files_renamed(from, to);
    files_unlinked(to);
}

void upkeep_moved(const std::string &from, const std::string &to, const std::string &to_device,
                  const MountEntry &source, bool folder, bool replaced) {
    cache_remove(from);
    if (!replaced) cache_remove(to);
    cache_put(to, source);
    leftovers_taken(to_device);
    // Listings below a folder are kept by path, and a rename changes each of those paths.
    if (folder) {
        cache_forget(from);
        cache_forget(to);
        std::string from_device;
        if (names_device_path(from, from_device) == 0) leftovers_moved(from_device, to_device);
    }
    content_moved(from, to);
    files_renamed(from, to);
}

void upkeep_in_doubt(std::initializer_list<std::string> paths) {
    for (const std::string &path : paths) {
        std::string parent, name;
        names_split(path, parent, name);
        cache_forget(parent);
    }
    // Separate loops: the listings of all the paths are gone before the first kernel name or kept
    // content is dropped.
    for (const std::string &path : paths) kernel_forget(path);
    for (const std::string &path : paths) content_forget(path);
}
