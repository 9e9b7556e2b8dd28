// Listings of the device's folders, kept a while: a file manager or rsync
// asks for the same entries many times, and each answer from the device
// costs a round trip on a slow line. This mount's own changes update the
// kept listings at once; changes made on the device itself show when a
// listing is older than the cache_timeout setting.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <malloc.h>
#include <map>
#include <string_view>

#include "cache.h"
#include "linked.h"
#include "names.h"
#include "pcfile.h"
#include "pda.h"
#include "syserr.h"
#include "turns.h"
#include "walk.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_timeout = 20;   // seconds a listing is trusted
void (*g_amend)(const std::string &, std::vector<MountEntry> &) = nullptr;
double *g_kernel_entry = nullptr, *g_kernel_attr = nullptr;

size_t name_hash(std::string_view name) { return std::hash<std::string>{}(tool_device_name_key(name)); }

// A folder's entries, found by name as the device matches names without a
// scan of the folder: an open-addressed table of positions in `entries`
// (linear probing, at most half full), a few bytes an entry.
struct Listing {
    static constexpr uint32_t kFree = UINT32_MAX;
    std::vector<MountEntry> entries;
    std::vector<uint32_t> slots;
    size_t indexed = 0;
    Clock::time_point when;

    size_t mask() const { return slots.size() - 1; }

    // The slot holding name's position, or the free slot where it would go.
    size_t slot_of(std::string_view name) const {
        size_t i = name_hash(name) & mask();
        while (slots[i] != kFree && !tool_same_device_name(entries[slots[i]].name, name)) i = (i + 1) & mask();
        return i;
    }

    // False when the name is indexed already.
    bool index(uint32_t at) {
        if (2 * (indexed + 1) > slots.size()) {
            std::vector<uint32_t> old(std::max<size_t>(16, std::bit_ceil(4 * (indexed + 1))), kFree);
            old.swap(slots);
            indexed = 0;
            for (uint32_t kept : old)
                if (kept != kFree) index(kept);
        }
        size_t i = slot_of(entries[at].name);
        if (slots[i] != kFree) return false;
        slots[i] = at;
        ++indexed;
        return true;
    }

    // Takes a fresh list of entries; of names listed twice the first counts.
    void reset(std::vector<MountEntry> fresh, Clock::time_point at) {
        entries = std::move(fresh);
        entries.shrink_to_fit();   // a big folder's listing is kept a while
        slots.assign(std::max<size_t>(16, std::bit_ceil(2 * entries.size() + 2)), kFree);
        indexed = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!index(static_cast<uint32_t>(i))) entries[i] = MountEntry{};
        when = at;
    }

    MountEntry *find(std::string_view name) {
        if (slots.empty()) return nullptr;
        size_t i = slot_of(name);
        return slots[i] == kFree ? nullptr : &entries[slots[i]];
    }

    void add(MountEntry entry) {
        entries.push_back(std::move(entry));
        index(static_cast<uint32_t>(entries.size() - 1));
    }

    // A removed entry keeps its place, with no name, until the folder is
    // listed again: a reader of the folder goes on at its place in it. The
    // slots after it that probed past it move up.
    void remove(std::string_view name) {
        if (slots.empty()) return;
        size_t hole = slot_of(name);
        if (slots[hole] == kFree) return;
        entries[slots[hole]] = MountEntry{};
        for (size_t j = (hole + 1) & mask(); slots[j] != kFree; j = (j + 1) & mask()) {
            const size_t home = name_hash(entries[slots[j]].name) & mask();
            // Stays unless its home lies cyclically in (hole, j].
            const bool stays = hole < j ? home > hole && home <= j : home > hole || home <= j;
            if (stays) continue;
            slots[hole] = slots[j];
            hole = j;
        }
        slots[hole] = kFree;
        --indexed;
    }
};

// Keyed by the folder's mount path, "/" for the drive list. Adding a listing leaves the others
// where they are, so pointers from cache_list outlive fetches of other folders.
std::map<std::string, Listing> g_listings;

// A listing made before the device came back is of another time, maybe of
// another device.
bool fresh(const Listing &listing) {
    return Clock::now() - listing.when <= std::chrono::seconds(g_timeout) && listing.when >= mount_relinked_at();
}

// The kernel may keep an answer's names and attributes as long as the
// listing it came from is trusted, and no longer: then it asks again, and a
// change made on the device shows as it would through the mount's own cache.
void kernel_keeps(double seconds) {
    if (g_kernel_entry != nullptr) *g_kernel_entry = seconds;
    if (g_kernel_attr != nullptr) *g_kernel_attr = seconds;
}

void kernel_keeps_for(const Listing &listing) {
    const std::chrono::duration<double> left = listing.when + std::chrono::seconds(g_timeout) - Clock::now();
    kernel_keeps(std::max(0.0, left.count()));
}

// The drive list is "C:M:": each letter followed by a colon.
int fetch_drives(std::vector<MountEntry> &out) {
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

MountEntry entry_of(const pda_finddata &record) {
    MountEntry e;
    e.name = record.name;
    e.attrib = record.attrib;
    e.size = record.size;
    e.mtime = record.mtime;
    return e;
}

int fetch_listing(const std::string &path, std::vector<MountEntry> &out) {
    std::string device;
    if (int err = names_device_path(path, device)) return err;
    if (device.back() != '\\') device += '\\';
    device += "*.*";
    bool others = false;
    uint32_t status = mount_request([&] {
        out.clear();
        // A long listing trickles in: what is kept answers meanwhile.
        return mount_lend(
            [&] {
                return tool_walk(device.c_str(), [&](const pda_finddata &record) {
                    MountEntry e = entry_of(record);
                    // "." and ".." belong to the PC's side of the mount.
                    if (e.name != "." && e.name != ".." && !e.name.empty()) out.push_back(std::move(e));
                    return true;
                });
            },
            &others);
    });
    // Those answers set the kernel's times for themselves.
    if (others) kernel_keeps(0);
    // The device's word that the folder is empty; a link that failed is
    // never that (mount_link gives another status), but an error.
    if (status == tav::kStatusNoEntry) return 0;
    return mount_errno(status);
}

}   // namespace

void cache_start(int timeout_seconds, void (*amend)(const std::string &folder, std::vector<MountEntry> &entries)) {
    g_timeout = timeout_seconds;
    g_amend = amend;
    // A big listing's arrays get pages of their own, given back whole when
    // freed: with the threshold glibc raises by itself after such a free,
    // the next listing would come from the heap and leave the last one's
    // transfer held beside it for the life of the mount.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void cache_kernel_timeouts(double *entry_timeout, double *attr_timeout) {
    g_kernel_entry = entry_timeout;
    g_kernel_attr = attr_timeout;
    kernel_keeps(0);
}

void cache_kernel_keeps_nothing() { kernel_keeps(0); }

namespace {

// The listing of a mount folder, fresh (or of any age when kept); null with
// the errno.
Listing *listing_of(const std::string &path, int &err, bool any_age = false) {
    auto it = g_listings.find(path);
    if (it == g_listings.end() || (!any_age && !fresh(it->second))) {
        std::vector<MountEntry> entries;
        err = path == "/" ? fetch_drives(entries) : fetch_listing(path, entries);
        if (err != 0) {
            if (it != g_listings.end()) g_listings.erase(it);
            return nullptr;
        }
        if (g_amend != nullptr) g_amend(path, entries);
        // Trusted from when it is complete: a long listing is not old on arrival.
        if (it == g_listings.end()) it = g_listings.try_emplace(path).first;
        it->second.reset(std::move(entries), Clock::now());
    }
    err = 0;
    return &it->second;
}

// The kept listing of path's folder and path's name, or null.
Listing *kept_parent(const std::string &path, std::string &name) {
    std::string parent;
    names_split(path, parent, name);
    auto it = g_listings.find(parent);
    return it == g_listings.end() ? nullptr : &it->second;
}

}   // namespace

int cache_list(const std::string &path, const std::vector<MountEntry> *&entries, bool going_on) {
    int err;
    Listing *listing = listing_of(path, err, going_on);
    if (listing == nullptr) return err;
    kernel_keeps_for(*listing);
    entries = &listing->entries;
    return 0;
}

int cache_lookup(const std::string &path, MountEntry &entry) {
    kernel_keeps(0);
    if (path == "/") {
        entry = MountEntry{};
        entry.attrib = PDA_ATTR_DIRECTORY;
        kernel_keeps(g_timeout);   // made up, and never changes
        return 0;
    }
    std::string parent, name;
    names_split(path, parent, name);
    int err;
    Listing *listing = listing_of(parent, err);
    if (listing == nullptr) return err;
    const MountEntry *found = listing->find(name);
    if (found == nullptr) return ENOENT;
    entry = *found;
    kernel_keeps_for(*listing);
    return 0;
}

int cache_kept(const std::string &path, MountEntry &entry) {
    std::string name;
    Listing *listing = kept_parent(path, name);
    if (listing == nullptr || !fresh(*listing)) return -1;
    const MountEntry *found = listing->find(name);
    if (found == nullptr) return ENOENT;
    entry = *found;
    return 0;
}

void cache_put(const std::string &path, const MountEntry &entry) {
    std::string name;
    Listing *listing = kept_parent(path, name);
    if (listing == nullptr) return;
    if (MountEntry *found = listing->find(name)) {
        std::string kept = std::move(found->name);   // the device keeps the case it has
        *found = entry;
        found->name = std::move(kept);
    } else {
        MountEntry added = entry;
        added.name = name;
        listing->add(std::move(added));
    }
}

void cache_put_new(const std::string &path, int32_t attrib) {
    MountEntry entry;
    entry.attrib = attrib;
    entry.mtime = device_time_from_pc(std::time(nullptr));
    cache_put(path, entry);
}

void cache_remove(const std::string &path) {
    std::string name;
    if (Listing *listing = kept_parent(path, name)) listing->remove(name);
}

void cache_empty_folder(const std::string &path) { g_listings.try_emplace(path).first->second.reset({}, Clock::now()); }

void cache_forget(const std::string &path) {
    for (auto it = g_listings.begin(); it != g_listings.end();) {
        const std::string &key = it->first;
        bool below = key == path || (key.size() > path.size() && key.compare(0, path.size(), path) == 0 &&
                                     (path == "/" || key[path.size()] == '/'));
        it = below ? g_listings.erase(it) : std::next(it);
    }
}

uint32_t cache_before_writing(const std::string &path, const std::string &device, MountEntry &entry) {
    return cache_kept(path, entry) == 0 ? 0 : cache_query(device, entry);
}

uint32_t cache_query(const std::string &device, MountEntry &entry) {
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

uint32_t cache_refresh(const std::string &path, const std::string &device, MountEntry &entry) {
    uint32_t status = cache_query(device, entry);
    if (status == 0) cache_put(path, entry);
    return status;
}
