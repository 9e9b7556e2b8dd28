// A random run of file operations applied both through the mount and to a
// local folder, call by call: results, errno, bytes read, sizes, listings and
// contents must agree after every step, and what a successful close or fsync
// stored must be on the device exactly. A fixed seed replays a run; a
// difference names the seed, the step and the steps before it.
//
//   mount_exerciser [--seed N] [--steps N] [--shared] [--faults] [--fault F]...
//                   [--trace] [gtest options]
//
// --shared adds several handles on one file, use after unlink, and renames,
// unlinks and truncates of open files. --faults runs tavserve with answers
// doubled, late, lost or missing and a full disk at fixed request positions;
// --fault adds one of tavserve's own. With faults an EIO (or ENOSPC) through
// the mount is accepted where the local call succeeded, as long as every
// file is whole: as stored before, or as the call would have left it; the
// local folder then takes what the device holds. TAV_EXERCISE_SEED and
// TAV_EXERCISE_STEPS override the options, for long runs through ctest.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "mounted.h"

namespace {

using namespace mounttest;

struct Options {
    uint64_t seed = 1;
    long steps = 300;
    bool shared = false;
    bool faults = false;              // the run's own faults
    bool trace = false;               // every step on standard output
    std::vector<std::string> fault;   // tavserve's faults before those (alone without --faults)
};
Options options;

bool faulty() { return options.faults || !options.fault.empty(); }

const char *const kNames[] = {"A.DAT", "B.DAT", "C.TXT", "D.TXT"};
constexpr size_t kMaxHandles = 4;
constexpr off_t kMaxSize = 48 * 1024;

// A file's bytes, or nothing where there is no file of that name.
using State = std::optional<std::string>;

std::string show(const State &s) {
    if (!s) return "absent";
    if (s->rfind("<read failed: ", 0) == 0) return *s;
    std::ostringstream o;
    o << s->size() << " bytes";
    if (!s->empty()) o << " starting " << std::hex << (static_cast<unsigned>(s->front()) & 0xff);
    return o.str();
}

// Where two states part, for a message.
std::string parting(const State &a, const State &b) {
    if (!a || !b) return "";
    size_t at = std::mismatch(a->begin(), a->end(), b->begin(), b->end()).first - a->begin();
    return ", first difference at byte " + std::to_string(at);
}

// What one call gave.
struct Outcome {
    long long value = 0;
    int err = 0;        // errno where value < 0
    std::string data;   // what a read returned
    bool operator==(const Outcome &o) const { return value == o.value && err == o.err && data == o.data; }
};

std::string show(const Outcome &o) {
    if (o.value < 0) return std::string("-1 ") + strerrorname_np(o.err);
    return std::to_string(o.value);
}

Outcome capture(long long value) {
    Outcome o;
    o.value = value < 0 ? -1 : value;
    o.err = value < 0 ? errno : 0;
    return o;
}

State read_state(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    std::string s;
    char buf[16384];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) return std::string("<read failed: ") + std::strerror(errno) + ">";
    return s;
}

void put_state(const std::string &path, const State &s) {
    if (!s) {
        unlink(path.c_str());
        return;
    }
    write_file(path, *s);
}

std::set<std::string> names_in(const std::string &dir, bool *failed = nullptr) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        if (failed) *failed = true;
        return names;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n.rfind("~TW", 0) != 0) names.insert(n);
    }
    closedir(d);
    return names;
}

struct Handle {
    int mnt = -1, loc = -1;
    int flags = 0;
    std::string name;   // empty once unlinked or renamed over
    ino_t inode = 0;    // of the local file: handles on one file share it
};

struct Exercise {
    std::string mdir, ldir, ddir;   // M through the mount, the local folder, the device's host folder
    std::string server_log;         // tavserve's, its end shown with a difference
    std::mt19937_64 rng{options.seed};
    std::vector<Handle> handles;
    std::map<std::string, State> stored;   // what the device holds, as last seen agreeing
    std::deque<std::string> recent;        // the last steps, shown with a difference
    long step = 0;
    std::string failure;
    int resolved = 0;   // outcomes the mount could not know, accepted
    std::map<std::string, int> calls;
    long made = 0;   // calls compared

    long pick(long below) { return below <= 0 ? 0 : static_cast<long>(rng() % static_cast<uint64_t>(below)); }
    bool chance(int percent) { return pick(100) < percent; }

    void note(const std::string &what) {
        recent.push_back("step " + std::to_string(step) + ": " + what);
        if (options.trace) std::printf("%s\n", recent.back().c_str());
        if (recent.size() > 25) recent.pop_front();
    }

    void fail(const std::string &what) {
        if (!failure.empty()) return;
        std::ostringstream o;
        o << "seed " << options.seed << ", step " << step << ": " << what << "\nlast steps:\n";
        for (const std::string &line : recent) o << "  " << line << "\n";
        o << "on the device:";
        if (DIR *d = opendir(ddir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    o << " " << e->d_name << " (" << show(read_state(ddir + "/" + e->d_name)) << ")";
            closedir(d);
        }
        std::string log = read_file(server_log);
        size_t from = log.size();
        for (int lines = 0; lines < 16 && from > 0; lines += log[--from] == '\n') {}
        o << "\nthe end of tavserve's log:\n" << log.substr(from);
        failure = o.str();
    }

    bool open_on(const std::string &name) const {
        return std::any_of(handles.begin(), handles.end(), [&](const Handle &h) { return h.name == name; });
    }

    // Mostly a name that exists: operations on missing files teach little.
    std::string name() {
        std::set<std::string> there = names_in(ldir);
        if (there.empty() || chance(25)) return kNames[pick(std::size(kNames))];
        return *std::next(there.begin(), pick(there.size()));
    }

    std::string random_bytes(size_t n) {
        std::string s(n, '\0');
        // Runs of one byte among random ones: a shifted or doubled chunk shows.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 7 == 0 ? rng() : step);
        return s;
    }

    static off_t local_size(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
    }

    static off_t local_size(const Handle &h) {
        struct stat st;
        return fstat(h.loc, &st) == 0 ? st.st_size : 0;
    }

    // The states of the named files on the local side (what the program
    // would see), for the outcomes an EIO allows.
    std::map<std::string, State> local_states(const std::vector<std::string> &names) const {
        std::map<std::string, State> s;
        for (const std::string &n : names) s[n] = read_state(ldir + "/" + n);
        return s;
    }

    // Compares one call; with faults an EIO or a short write through the
    // mount where the local call succeeded is resolved by the caller (true
    // returned).
    bool differ(const std::string &what, const Outcome &m, const Outcome &l) {
        note(what + " -> mount " + show(m) + ", local " + show(l));
        calls[what.substr(0, what.find(' '))]++;
        made++;
        if (m == l) return false;
        if (faulty() && m.value < 0 && (m.err == EIO || m.err == ENOSPC) && !(l.value < 0 && l.err == m.err))
            return true;
        // A write cut short by a failure says how much it took; the rest is unknown.
        bool write = what.find("write ") != std::string::npos;
        if (faulty() && write && m.value >= 0 && m.value < l.value) return true;
        std::string extra;
        if (m.value == l.value && m.err == l.err) extra = " (the bytes read differ)";
        fail(what + ": mount gave " + show(m) + ", local " + show(l) + extra);
        return false;
    }

    // After an EIO: every handle on the files involved is closed on both
    // sides, then each name must hold one of the states it may have (the one
    // stored before, or one the operation may have made), and the local
    // folder takes what the device holds.
    void resolve(const std::string &what, const std::vector<std::string> &names,
                 const std::vector<std::map<std::string, State>> &allowed, std::set<ino_t> inodes = {}) {
        resolved++;
        for (const Handle &h : handles)
            if (std::find(names.begin(), names.end(), h.name) != names.end()) inodes.insert(h.inode);
        for (auto h = handles.begin(); h != handles.end();) {
            if (inodes.count(h->inode) == 0) {
                ++h;
                continue;
            }
            int m = close(h->mnt);
            int e = errno;
            close(h->loc);
            note("close after the EIO of " + what + " -> mount " + (m == 0 ? std::string("0") : strerrorname_np(e)));
            h = handles.erase(h);
        }
        for (const std::string &n : names) {
            if (n.empty()) continue;
            State on_device = read_state(ddir + "/" + n);
            bool whole = on_device == stored[n];
            for (const auto &states : allowed) whole = whole || (states.count(n) && states.at(n) == on_device);
            if (!whole) {
                fail("after an EIO of " + what + ", " + n + " on the device is " + show(on_device) +
                     ", stored before " + show(stored[n]));
                return;
            }
            stored[n] = on_device;
            if (!open_on(n)) put_state(ldir + "/" + n, on_device);
        }
    }

    Handle *handle() { return handles.empty() ? nullptr : &handles[static_cast<size_t>(pick(handles.size()))]; }

    void do_open() {
        if (handles.size() >= kMaxHandles) return;
        std::string n = name();
        if (!options.shared && open_on(n)) return;
        static const int access[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
        int flags = access[pick(4)];
        if (chance(50)) flags |= O_CREAT;
        if ((flags & O_ACCMODE) != O_RDONLY && chance(15)) flags |= O_TRUNC;   // unspecified with O_RDONLY
        if (chance(25)) flags |= O_APPEND;
        if (flags & O_CREAT && chance(15)) flags |= O_EXCL;
        std::ostringstream what;
        what << "open " << n << " flags " << std::oct << flags;
        auto before = local_states({n});
        Handle h;
        h.flags = flags;
        h.name = n;
        h.mnt = open((mdir + "/" + n).c_str(), flags | O_CLOEXEC, 0644);
        Outcome m = capture(h.mnt >= 0 ? 0 : -1);
        h.loc = open((ldir + "/" + n).c_str(), flags | O_CLOEXEC, 0644);
        Outcome l = capture(h.loc >= 0 ? 0 : -1);
        bool unknown = differ(what.str(), m, l);
        if (h.mnt >= 0 && h.loc >= 0) {
            struct stat st;
            fstat(h.loc, &st);
            h.inode = st.st_ino;
            handles.push_back(h);
            // A handle that cannot write stores nothing at its close: the
            // empty file it made is on the device at once.
            if ((flags & O_CREAT) && (flags & O_ACCMODE) == O_RDONLY && !before[n]) {
                State d = read_state(ddir + "/" + n);
                if (d != std::string()) return fail("the file made by " + what.str() + " on the device is " + show(d));
                stored[n] = d;
            }
            return;
        }
        if (h.mnt >= 0) close(h.mnt);
        if (h.loc >= 0) close(h.loc);
        if (unknown) resolve(what.str(), {n}, {before, local_states({n})});
    }

    void do_close() {
        if (handles.empty()) return;
        size_t at = static_cast<size_t>(pick(handles.size()));
        Handle h = handles[at];
        handles.erase(handles.begin() + static_cast<long>(at));
        Outcome m = capture(close(h.mnt));
        Outcome l = capture(close(h.loc));
        std::string what = "close " + (h.name.empty() ? "(unlinked)" : h.name);
        if (differ(what, m, l)) return resolve(what, {h.name}, {local_states({h.name})}, {h.inode});
        if (m.value == 0) settled(what, h.name, h.inode);
    }

    // After a call that succeeded: once no handle writes the file, what was
    // stored is on the device exactly, whoever still reads it.
    void settled(const std::string &what, const std::string &n, ino_t inode) {
        bool written = std::any_of(handles.begin(), handles.end(), [&](const Handle &o) {
            return o.inode == inode && (o.flags & O_ACCMODE) != O_RDONLY;
        });
        if (n.empty() || written || !failure.empty()) return;
        State loc = read_state(ldir + "/" + n), d = read_state(ddir + "/" + n);
        if (d != loc)
            return fail("after " + what + ", " + n + " on the device is " + show(d) + ", local " + show(loc) +
                        parting(d, loc));
        stored[n] = d;
    }

    // A handle operation: fn runs on both descriptors; an EIO closes the
    // file's handles and allows its state before or after.
    template <typename Fn> void on_handle(Handle &h, const std::string &what, Fn fn) {
        std::string n = h.name;
        ino_t inode = h.inode;
        auto before = local_states({n});
        Outcome m = fn(h.mnt);
        Outcome l = fn(h.loc);
        if (differ(what + " " + (n.empty() ? "(unlinked)" : n), m, l))
            resolve(what, {n}, {before, local_states({n})}, {inode});
    }

    void do_read() {
        Handle *h = handle();
        if (h == nullptr) return;
        size_t len = static_cast<size_t>(1 + pick(chance(20) ? 20000 : 3000));
        off_t size = local_size(*h);
        off_t at = pick(size + 200);
        bool sequential = chance(30);
        std::ostringstream what;
        what << (sequential ? "read" : "pread") << " " << len << " at " << (sequential ? -1 : at);
        on_handle(*h, what.str(), [&](int fd) {
            std::string buf(len, '\0');
            Outcome o = capture(sequential ? read(fd, buf.data(), len) : pread(fd, buf.data(), len, at));
            if (o.value > 0) o.data = buf.substr(0, static_cast<size_t>(o.value));
            return o;
        });
    }

    void do_write() {
        Handle *h = handle();
        if (h == nullptr) return;
        off_t size = local_size(*h);
        size_t len = static_cast<size_t>(1 + pick(chance(20) ? 12000 : 2000));
        off_t at = chance(30) ? size : pick(size + 1000);
        if (h->flags & O_APPEND) at = size;
        if (at + static_cast<off_t>(len) > kMaxSize) return;
        std::string data = random_bytes(len);
        bool sequential = (h->flags & O_APPEND) || chance(30);
        std::ostringstream what;
        what << (sequential ? "write " : "pwrite ") << len << " at " << (sequential ? -1 : at);
        on_handle(*h, what.str(), [&](int fd) {
            return capture(sequential ? write(fd, data.data(), len) : pwrite(fd, data.data(), len, at));
        });
    }

    void do_ftruncate() {
        Handle *h = handle();
        if (h == nullptr) return;
        off_t to = pick(chance(70) ? local_size(*h) + 1 : kMaxSize);
        on_handle(*h, "ftruncate " + std::to_string(to), [&](int fd) { return capture(ftruncate(fd, to)); });
    }

    void do_fsync() {
        Handle *h = handle();
        if (h == nullptr) return;
        std::string n = h->name;
        bool synced = false;
        on_handle(*h, "fsync", [&](int fd) {
            Outcome o = capture(fsync(fd));
            if (fd == h->mnt) synced = o.value == 0;
            return o;
        });
        // What a successful fsync stored is on the device, exactly.
        if (!synced || n.empty() || !failure.empty()) return;
        State l = read_state(ldir + "/" + n), d = read_state(ddir + "/" + n);
        if (d != l)
            return fail("after a successful fsync " + n + " on the device is " + show(d) + ", local " + show(l));
        stored[n] = d;
    }

    void do_fstat() {
        Handle *h = handle();
        if (h == nullptr) return;
        on_handle(*h, "fstat", [&](int fd) {
            struct stat st;
            Outcome o = capture(fstat(fd, &st));
            if (o.value == 0) o.value = st.st_size;
            return o;
        });
    }

    void do_truncate() {
        std::string n = name();
        if (!options.shared && open_on(n)) return;
        off_t to = pick(chance(70) ? local_size(ldir + "/" + n) + 1 : kMaxSize);
        std::string what = "truncate " + n + " " + std::to_string(to);
        auto before = local_states({n});
        Outcome m = capture(truncate((mdir + "/" + n).c_str(), to));
        Outcome l = capture(truncate((ldir + "/" + n).c_str(), to));
        if (differ(what, m, l)) return resolve(what, {n}, {before, local_states({n})});
        struct stat st;
        if (m.value == 0 && stat((ldir + "/" + n).c_str(), &st) == 0) settled(what, n, st.st_ino);
    }

    void do_rename() {
        std::string from = name(), to = name();
        if (!options.shared && (open_on(from) || open_on(to))) return;
        std::string what = "rename " + from + " " + to;
        auto before = local_states({from, to});
        std::set<ino_t> held = inodes_on({from, to});
        std::map<std::string, State> moved{{from, std::nullopt}, {to, stored[from]}};
        Outcome m = capture(rename((mdir + "/" + from).c_str(), (mdir + "/" + to).c_str()));
        Outcome l = capture(rename((ldir + "/" + from).c_str(), (ldir + "/" + to).c_str()));
        bool unknown = differ(what, m, l);
        if (l.value == 0 && from != to)
            for (Handle &h : handles) {
                if (h.name == to) h.name.clear();
                if (h.name == from) h.name = to;
            }
        if (!unknown && m.value == 0 && from != to) return renamed(what, from, to, before);
        if (!unknown) return;
        // Whatever the outcome, the file renamed is under one of its names:
        // as stored before, or as written (stored before the rename).
        State had = stored[from], written = before.at(from);
        resolve(what, {from, to}, {before, local_states({from, to}), moved}, held);
        auto under_a_name = [&](const State &file) { return stored[from] == file || stored[to] == file; };
        if (had && !under_a_name(had) && !under_a_name(written)) fail("after an EIO of " + what + ", its file is lost");
    }

    // After a rename both sides made: the device holds the file under its
    // new name, as stored (or as written, stored first), or still the old
    // file there while a new file's store is aimed at the name. A handle
    // that came along keeps check() from looking, so it is looked at here.
    void renamed(const std::string &what, const std::string &from, const std::string &to,
                 const std::map<std::string, State> &before) {
        State now = read_state(ddir + "/" + to);
        bool fits = now == stored[from] || now == before.at(from) || (!stored[from] && now == stored[to]);
        if (!fits)
            return fail("after " + what + ", " + to + " on the device is " + show(now) + ", stored before " +
                        show(stored[from]) + " as " + from);
        stored[to] = now;
        stored[from] = std::nullopt;
    }

    // The files of the handles open on these names, before a call changes
    // which names they have.
    std::set<ino_t> inodes_on(const std::vector<std::string> &names) const {
        std::set<ino_t> inodes;
        for (const Handle &h : handles)
            if (std::find(names.begin(), names.end(), h.name) != names.end()) inodes.insert(h.inode);
        return inodes;
    }

    void do_unlink() {
        std::string n = name();
        if (!options.shared && open_on(n)) return;
        std::string what = "unlink " + n;
        auto before = local_states({n});
        std::set<ino_t> held = inodes_on({n});
        Outcome m = capture(unlink((mdir + "/" + n).c_str()));
        Outcome l = capture(unlink((ldir + "/" + n).c_str()));
        bool unknown = differ(what, m, l);
        if (l.value == 0)
            for (Handle &h : handles)
                if (h.name == n) h.name.clear();
        if (unknown) resolve(what, {n}, {before, local_states({n})}, held);
    }

    // A look through the mount: with faults, a device that stays silent for
    // a few requests makes it fail with EIO, as it may; asked again, the
    // faults run out (they are counted).
    template <typename Fn> static auto looked(Fn fn) {
        for (int tries = 1;; ++tries) {
            errno = 0;
            auto got = fn();
            if (!faulty() || errno != EIO || tries == 5) return got;
        }
    }

    // Listing, sizes and contents through the mount against the local
    // folder; files no handle holds also on the device, exactly.
    void check() {
        bool failed = false;
        std::set<std::string> seen = looked([&] {
            failed = false;
            return names_in(mdir, &failed);
        });
        std::set<std::string> local = names_in(ldir);
        if (failed) return fail("the listing through the mount fails: " + std::string(std::strerror(errno)));
        if (seen != local) {
            std::string m, l;
            for (const auto &n : seen) m += " " + n;
            for (const auto &n : local) l += " " + n;
            return fail("the listing through the mount holds" + m + ", the local folder" + l);
        }
        std::set<std::string> on_device = names_in(ddir);
        for (const char *n : kNames) {
            bool held = open_on(n);
            State l = read_state(ldir + "/" + n);
            struct stat st;
            bool there = looked([&] { return stat((mdir + "/" + n).c_str(), &st) == 0; });
            if (there != l.has_value() || (there && st.st_size != static_cast<off_t>(l->size())))
                return fail(std::string("stat of ") + n + " through the mount shows " +
                            (there ? std::to_string(st.st_size) + " bytes" : "no file") + ", local " + show(l));
            if (!held || options.shared) {
                State m = looked([&] { return read_state(mdir + "/" + n); });
                if (m != l)
                    return fail(std::string(n) + " read through the mount is " + show(m) + ", local " + show(l) +
                                parting(m, l));
            }
            if (held) continue;
            State d = on_device.count(n) ? read_state(ddir + "/" + n) : std::nullopt;
            if (d != l)
                return fail(std::string(n) + " on the device is " + show(d) + ", local " + show(l) + parting(d, l));
            stored[n] = d;
        }
    }

    // One call compared; a choice that does not fit the state is drawn again.
    void one_step() {
        for (long before = made; made == before && failure.empty();) one_choice();
    }

    void one_choice() {
        // Weights: handle operations most, path operations less.
        long r = pick(100);
        if (r < 14) do_open();
        else if (r < 24) do_close();
        else if (r < 42) do_read();
        else if (r < 64) do_write();
        else if (r < 70) do_ftruncate();
        else if (r < 74) do_fsync();
        else if (r < 78) do_fstat();
        else if (r < 84) do_truncate();
        else if (r < 92) do_rename();
        else do_unlink();
    }

    void close_all() {
        while (!handles.empty() && failure.empty()) {
            step++;
            Handle h = handles.back();
            handles.pop_back();
            Outcome m = capture(close(h.mnt));
            Outcome l = capture(close(h.loc));
            std::string what = "close " + (h.name.empty() ? "(unlinked)" : h.name);
            if (differ(what, m, l)) resolve(what, {h.name}, {local_states({h.name})}, {h.inode});
            if (failure.empty()) check();
        }
        for (const Handle &h : handles) close(h.mnt), close(h.loc);
        handles.clear();
    }
};

// Faults come at fixed request positions, so that a seed replays the same
// run, and a listing is trusted for the whole run.
MountOptions mount_options() {
    MountOptions o;
    o.mount = {"-o", "cache_timeout=3600"};
    std::vector<std::string> faults = options.fault;
    if (options.faults)
        // Each once or a few times: doubled, late (past the time-out) and
        // lost answers, which the mount gets over, then answers that stay
        // away and a full disk, which fail a call with EIO or ENOSPC.
        faults.insert(faults.end(),
                      {"22=dup:50,after=3,count=1", "20=dup:50,after=9,count=1", "17=late:700,after=6,count=1",
                       "19=lost,after=2,count=1", "16=late:100,after=20,count=5", "20=lost,after=40,count=1",
                       "17=dup:50,after=30,count=1", "16=silent,after=30,count=3", "20=err:-37,after=60,count=8",
                       "14=silent,after=40,count=3"});
    for (const std::string &f : faults) {
        o.server.push_back("--fault");
        o.server.push_back(f);
    }
    if (!faults.empty()) o.env = {{"TAVTIMEOUT", "40"}};
    return o;
}

TEST(MountExerciser, MatchesALocalFolderStepByStep) {
    REQUIRE_FUSE();
    std::printf("seed %llu, %ld steps%s%s\n", static_cast<unsigned long long>(options.seed), options.steps,
                options.shared ? ", shared handles" : "", faulty() ? ", with faults" : "");
    Mounted m(mount_options());
    ASSERT_TRUE(mounted(m.mnt));
    tavtest::TempDir local;
    Exercise run;
    run.mdir = m.mnt + "/M";
    run.ldir = local.path;
    run.ddir = m.dev.m;
    run.server_log = m.log;
    // Old files, there before the mount touched the drive.
    for (const char *n : {"A.DAT", "B.DAT"}) {
        std::string old = run.random_bytes(static_cast<size_t>(run.pick(9000)));
        write_file(m.dev.m + "/" + n, old);
        write_file(local.path + "/" + n, old);
    }
    run.check();
    for (run.step = 1; run.step <= options.steps && run.failure.empty(); ++run.step) {
        run.one_step();
        if (run.failure.empty()) run.check();
    }
    run.close_all();
    if (!faulty() && run.failure.empty()) {
        std::vector<std::string> left = temp_files(m.dev.m);
        if (!left.empty()) run.fail("temporary files left on the device: " + left.front());
    }
    std::string counts;
    for (const auto &[what, n] : run.calls) counts += " " + what + " " + std::to_string(n);
    std::map<int, int> requests;
    for (int code : m.requests()) requests[code]++;
    if (options.trace) {
        std::printf("requests in order:");
        for (int code : m.requests()) std::printf(" %d", code);
        std::printf("\n");
    }
    std::string line;
    for (const auto &[code, n] : requests) line += " " + std::to_string(code) + ":" + std::to_string(n);
    std::printf("calls:%s; EIO outcomes accepted: %d; requests by command code:%s\n", counts.c_str(), run.resolved,
                line.c_str());
    EXPECT_TRUE(run.failure.empty()) << run.failure;
}

long number(const char *text) { return std::strtol(text, nullptr, 10); }

}   // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) options.seed = static_cast<uint64_t>(number(argv[++i]));
        else if (a == "--steps" && i + 1 < argc) options.steps = number(argv[++i]);
        else if (a == "--shared") options.shared = true;
        else if (a == "--faults") options.faults = true;
        else if (a == "--trace") options.trace = true;
        else if (a == "--fault" && i + 1 < argc) options.fault.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "mount_exerciser: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (const char *s = std::getenv("TAV_EXERCISE_SEED")) options.seed = static_cast<uint64_t>(number(s));
    if (const char *s = std::getenv("TAV_EXERCISE_STEPS")) options.steps = number(s);
    return RUN_ALL_TESTS();
}
