// Listings of the device's folders, kept a while: a file manager or rsync
// asks for the same entries many times, and each answer from the device
// costs a round trip on a slow line. This mount's own changes update the
// kept listings at once; changes made on the device itself show when a
// listing is older than the cache_timeout setting.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>

#include "mount.h"
#include "pcfile.h"
#include "syserr.h"
#include "walk.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_timeout = 20;   // seconds a listing is trusted
void (*g_amend)(const std::string &, std::vector<MountEntry> &) = nullptr;

struct Listing {
    std::vector<MountEntry> entries;
    Clock::time_point when;
};

std::map<std::string, Listing> g_listings;

MountEntry *find_entry(std::vector<MountEntry> &entries, const std::string &name)
{
    for (MountEntry &e : entries)
        if (e.name == name) return &e;
    for (MountEntry &e : entries)
        if (tool_same_device_name(e.name, name)) return &e;
    return nullptr;
}

// A listing made before the device came back is of another time, maybe of
// another device.
bool fresh(const Listing &listing)
{
    return Clock::now() - listing.when <= std::chrono::seconds(g_timeout) && listing.when >= mount_relinked_at();
}

// The drive list is "C:M:": each letter followed by a colon.
int fetch_drives(std::vector<MountEntry> &out)
{
    char text[256] = {};
    uint32_t status = mount_request([&] {
        char *buffer = text;
        return pda_getdrives(&buffer);
    });
    if (status != 0) return mount_errno(status);
    text[sizeof text - 1] = '\0';
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(text[i])) || text[i + 1] != ':') continue;
        MountEntry drive;
        drive.name.assign(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))));
        drive.attrib = PDA_ATTR_DIRECTORY;
        out.push_back(drive);
    }
    return 0;
}

MountEntry entry_of(const pda_finddata &record)
{
    MountEntry e;
    e.name = record.name;
    e.attrib = record.attrib;
    e.size = record.size;
    e.mtime = record.mtime;
    return e;
}

int fetch_listing(const std::string &path, std::vector<MountEntry> &out)
{
    std::string device;
    if (int err = names_device_path(path, device)) return err;
    if (device.back() != '\\') device += '\\';
    device += "*.*";
    uint32_t status = mount_request([&] {
        out.clear();
        return tool_walk(device.c_str(), [&](const pda_finddata &record) {
            MountEntry e = entry_of(record);
            // "." and ".." belong to the PC's side of the mount.
            if (e.name != "." && e.name != ".." && !e.name.empty()) out.push_back(std::move(e));
            return true;
        });
    });
    // The device's word that the folder is empty; a link that failed is
    // never that (mount_link gives another status), but an error.
    if (status == tav::kStatusNoEntry) return 0;
    return mount_errno(status);
}

} // namespace

void cache_start(int timeout_seconds, void (*amend)(const std::string &folder, std::vector<MountEntry> &entries))
{
    g_timeout = timeout_seconds;
    g_amend = amend;
}

int cache_list(const std::string &path, const std::vector<MountEntry> *&entries)
{
    auto it = g_listings.find(path);
    if (it == g_listings.end() || !fresh(it->second)) {
        Listing fresh;
        int err = path == "/" ? fetch_drives(fresh.entries) : fetch_listing(path, fresh.entries);
        if (err != 0) {
            if (it != g_listings.end()) g_listings.erase(it);
            return err;
        }
        if (g_amend != nullptr) g_amend(path, fresh.entries);
        fresh.when = Clock::now();
        it = g_listings.insert_or_assign(path, std::move(fresh)).first;
    }
    entries = &it->second.entries;
    return 0;
}

int cache_lookup(const std::string &path, MountEntry &entry)
{
    if (path == "/") {
        entry = MountEntry{};
        entry.attrib = PDA_ATTR_DIRECTORY;
        return 0;
    }
    std::string parent, name;
    names_split(path, parent, name);
    const std::vector<MountEntry> *entries;
    if (int err = cache_list(parent, entries)) return err;
    MountEntry *found = find_entry(const_cast<std::vector<MountEntry> &>(*entries), name);
    if (found == nullptr) return ENOENT;
    entry = *found;
    return 0;
}

int cache_kept(const std::string &path, MountEntry &entry)
{
    std::string parent, name;
    names_split(path, parent, name);
    auto it = g_listings.find(parent);
    if (it == g_listings.end() || !fresh(it->second)) return -1;
    MountEntry *found = find_entry(it->second.entries, name);
    if (found == nullptr) return ENOENT;
    entry = *found;
    return 0;
}

void cache_put(const std::string &path, const MountEntry &entry)
{
    std::string parent, name;
    names_split(path, parent, name);
    auto it = g_listings.find(parent);
    if (it == g_listings.end()) return;
    if (MountEntry *found = find_entry(it->second.entries, name)) {
        std::string kept = found->name;   // the device keeps the case it has
        *found = entry;
        found->name = kept;
    } else {
        it->second.entries.push_back(entry);
        it->second.entries.back().name = name;
    }
}

void cache_put_new(const std::string &path, int32_t attrib)
{
    MountEntry entry;
    entry.attrib = attrib;
    entry.mtime = device_time_from_pc(std::time(nullptr));
    cache_put(path, entry);
}

void cache_remove(const std::string &path)
{
    std::string parent, name;
    names_split(path, parent, name);
    auto it = g_listings.find(parent);
    if (it == g_listings.end()) return;
    auto &entries = it->second.entries;
    if (MountEntry *found = find_entry(entries, name)) entries.erase(entries.begin() + (found - entries.data()));
}

void cache_empty_folder(const std::string &path)
{
    g_listings.insert_or_assign(path, Listing{{}, Clock::now()});
}

void cache_forget(const std::string &path)
{
    for (auto it = g_listings.begin(); it != g_listings.end();) {
        const std::string &key = it->first;
        bool below = key == path || (key.size() > path.size() && key.compare(0, path.size(), path) == 0 &&
                                     (path == "/" || key[path.size()] == '/'));
        it = below ? g_listings.erase(it) : std::next(it);
    }
}

uint32_t cache_query(const std::string &device, MountEntry &entry)
{
    MountEntry found;
    uint32_t status = mount_request([&] {
        // Longer paths than an entry's name: a listing with the name as its pattern.
        if (device.size() > kToolLongestName) {
            const uint32_t listed = tool_walk(device.c_str(), [&](const pda_finddata &record) {
                found = entry_of(record);
                return false;
            });
            return listed == tav::kStatusNoEntry ? PDA_ERR_DEV_NOFILE : listed;
        }
        pda_finddata record{};
        const uint32_t got = pda_file_getdata(device.c_str(), &record);
        if (got == 0) found = entry_of(record);
        return got;
    });
    if (status != 0) return status;
    entry.attrib = found.attrib;
    entry.size = found.size;
    entry.mtime = found.mtime;
    return 0;
}

uint32_t cache_refresh(const std::string &path, const std::string &device, MountEntry &entry)
{
    uint32_t status = cache_query(device, entry);
    if (status == 0) cache_put(path, entry);
    return status;
}
