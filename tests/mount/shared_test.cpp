// One file open several times through the mount behaves as one local file:
// every handle reads and writes the same bytes, appends land at the end, and
// the device gets one store carrying all of them. New files cost only the
// exchanges of a new file.
#include <sys/mount.h>

#include "mounted.h"

namespace {

using namespace mounttest;

const std::string kOld = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "old content\n";
    return s;
}();

// Python run with the folder as its argument, on a local folder and on the
// mount: what it prints, and the file it leaves, must be the same.
struct Script {
    const char *what, *code;
} kScripts[] = {
    {"two appenders",
     "a = os.open(p, os.O_WRONLY | os.O_APPEND); b = os.open(p, os.O_WRONLY | os.O_APPEND)\n"
     "os.write(a, b'a1\\n'); os.write(b, b'b1\\n'); os.write(a, b'a2\\n'); os.close(a)\n"
     "os.write(b, b'b2\\n'); print(os.fstat(b).st_size); os.close(b)\n"},
    {"two r+ handles, both edits kept",
     "a = open(p, 'r+b', buffering=0); b = open(p, 'r+b', buffering=0)\n"
     "a.seek(0); a.write(b'AA'); b.seek(5); b.write(b'BB'); print(a.read(8)); a.close(); b.close()\n"},
    {"a reader during a streamed overwrite",
     "r = open(p, 'rb', buffering=0); print(r.read(5))\n"
     "w = os.open(p, os.O_WRONLY | os.O_TRUNC); os.write(w, b'N' * 20000)\n"
     "r.seek(0); x = r.read(); print(len(x), sorted(set(x)))\n"
     "os.write(w, b'M' * 3000); r.seek(19990); print(r.read())\n"
     "os.close(w); r.seek(0); x = r.read(); print(len(x), x.count(b'N'), x.count(b'M')); r.close()\n"},
    {"a reader, then an appender and a truncater",
     "r = open(p, 'rb', buffering=0); print(r.read(3))\n"
     "a = open(p, 'ab', buffering=0); a.write(b'tail'); r.seek(len(old) - 2); print(r.read())\n"
     "os.truncate(p, 7); print(r.read(), os.stat(p).st_size); a.write(b'X'); a.close()\n"
     "r.seek(0); print(r.read()); r.close()\n"},
    {"a new file written by two handles",
     "a = os.open(d + '/NEW.TXT', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
     "b = os.open(d + '/NEW.TXT', os.O_RDWR)\n"
     "os.write(a, b'first '); os.pwrite(b, b'second', 6); print(os.pread(b, 20, 0))\n"
     "os.close(a); os.close(b); print(open(d + '/NEW.TXT', 'rb').read())\n"},
};

TEST(MountShared, HandlesOfOneFileActAsOnALocalFile) {
    REQUIRE_FUSE();
    for (const Script &s : kScripts) {
        SCOPED_TRACE(s.what);
        Mounted m;
        tavtest::TempDir local;
        write_file(m.dev.m + "/F.TXT", kOld);
        write_file(local.path + "/F.TXT", kOld);
        const std::string script = std::string("import os, sys\nd = sys.argv[1]; p = d + '/F.TXT'\n") +
                                   "old = open(p, 'rb').read()\n" + s.code;
        auto run = [&](const std::string &folder) {
            return m.sh("python3 -c \"$SCRIPT\" '" + folder + "'", 120, {{"SCRIPT", script}});
        };
        auto want = run(local.path);
        ASSERT_EQ(want.code, 0) << want.err;
        auto got = run(m.mnt + "/M");
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, want.out);
        for (const char *name : {"/F.TXT", "/NEW.TXT"}) {
            EXPECT_EQ(exists(m.dev.m + name), exists(local.path + name)) << name;
            EXPECT_TRUE(read_file(m.dev.m + name) == read_file(local.path + name)) << name;
        }
        EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
    }
}

TEST(MountShared, EightShellsAppendingKeepEveryLine) {
    REQUIRE_FUSE();
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "to a file on the device" : "to a new file");
        Mounted m;
        if (existing) write_file(m.dev.m + "/LOG.TXT", "first\n");
        auto r = m.sh("for i in 1 2 3 4 5 6 7 8; do (echo line$i >> mnt/M/LOG.TXT) & done; wait");
        EXPECT_EQ(r.code, 0) << r.err;
        auto lines = m.sh("sort '" + m.dev.m + "/LOG.TXT'").out;
        EXPECT_EQ(lines,
                  std::string(existing ? "first\n" : "") + "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\n");
        EXPECT_EQ(m.sh("sort mnt/M/LOG.TXT").out, lines);
        EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
    }
}

TEST(MountShared, AFileIsStoredOnceAtTheLastCloseOfAWriter) {
    REQUIRE_FUSE();
    // What each script prints: whether the device has the file after each close.
    struct Row {
        const char *what, *code, *out;
        size_t opens;
    } rows[] = {
        {"two writers: the first close sends nothing",
         "a = os.open(n, os.O_WRONLY | os.O_CREAT, 0o644); b = os.open(n, os.O_WRONLY | os.O_APPEND)\n"
         "os.write(a, b'one '); os.write(b, b'two'); os.close(a); print(os.path.exists(dev))\n"
         "os.close(b); print(open(dev).read())\n",
         "False\none two\n", 1},
        {"a reader stays open: the writer's close stores, the reader's sends nothing",
         "w = os.open(n, os.O_WRONLY | os.O_CREAT, 0o644); r = os.open(n, os.O_RDONLY)\n"
         "os.write(w, b'data'); os.close(w); print(open(dev).read()); print(os.read(r, 10)); os.close(r)\n",
         "data\nb'data'\n", 1},
        {"fsync stores; a close after it sends nothing new",
         "w = os.open(n, os.O_WRONLY | os.O_CREAT, 0o644); os.write(w, b'data'); os.fsync(w)\n"
         "print(open(dev).read()); os.close(w)\n",
         "data\n", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Mounted m;
        m.start_counting();
        const std::string script =
            std::string("import os\nn = 'mnt/M/NEW.TXT'; dev = '") + m.dev.m + "/NEW.TXT'\n" + row.code;
        auto r = m.sh("python3 -c \"$SCRIPT\"", 120, {{"SCRIPT", script}});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(m.count(kOpen), row.opens) << "one store, one open of the device file";
    }
}

TEST(MountShared, ANewFileCostsTheExchangesOfANewFile) {
    REQUIRE_FUSE();
    Mounted m;
    std::string make =
        "mkdir -p src tarsrc"
        " && for i in $(seq 1 30); do head -c $((1000 + i * 47)) /dev/urandom > src/S$i.BIN; done"
        " && for i in $(seq 1 10); do head -c $((1000 + i * 47)) /dev/urandom > tarsrc/X$i.BIN; done"
        " && touch -d 2001-02-03T04:05:06 src/* tarsrc/* && tar cf t.tar -C tarsrc .";
    ASSERT_EQ(m.sh(make).code, 0);
    ASSERT_EQ(m.sh("ls mnt/M").code, 0);
    // Per new file: the question whether the name is free, open, write,
    // close, a size check, the time, and rsync's own rename; tar renames
    // nothing. A little room for a line that falls
    // out of step on a busy machine.
    struct Row {
        const char *what, *script;
        size_t most;
    } rows[] = {
        {"rsync -a of 30 small files", "rsync -a src/ mnt/M/RS/", 30 * 7 + 6},
        {"tar x of 10 small files", "mkdir mnt/M/X && tar xf t.tar -C mnt/M/X", 10 * 6 + 4},
        {"a time the device gave the file is not set again",
         "cp src/S1.BIN mnt/M/ONE.BIN && touch -d @$(stat -c %Y mnt/M/ONE.BIN) mnt/M/ONE.BIN", 6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        m.start_counting();
        auto r = m.sh(row.script);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<int> codes = m.requests();
        std::printf("%s: %zu exchanges\n", row.what, codes.size());
        EXPECT_LE(codes.size(), row.most);
        EXPECT_EQ(m.count(kRename), std::string(row.what).find("rsync") == 0 ? 30u : 0u);
        EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
    }
    EXPECT_EQ(m.sh("diff -r src '" + m.dev.m + "/RS' && diff -r tarsrc '" + m.dev.m + "/X'").code, 0);
}

// Random reads, writes, appends, truncates, closes, renames and unlinks over
// several handles, made on a local folder and on the mount in step; after
// each step both must list the same names with the same contents. Names
// that go have their handles closed first.
const char kExerciser[] = R"(
import os, random, sys
local, mnt, seed, steps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
names = ['A.TXT', 'B.TXT', 'C.TXT']
handles = []   # (name, local fd, mount fd, append)
def both(f):
    out = []
    for d in (local, mnt):
        try: out.append(('ok', f(d)))
        except OSError as e: out.append(('err', e.errno))
    return out
def check(what):
    l = sorted(os.listdir(local)); m = sorted(os.listdir(mnt))
    if l != m: sys.exit('%s: listing %s != %s' % (what, l, m))
    for n in l:
        a = open(os.path.join(local, n), 'rb').read(); b = open(os.path.join(mnt, n), 'rb').read()
        if a != b: sys.exit('%s: %s differs: %d vs %d bytes' % (what, n, len(a), len(b)))
for step in range(steps):
    op = rng.choice(['open', 'open', 'write', 'write', 'append', 'read', 'truncate', 'close', 'close',
                     'rename', 'unlink'])
    what = '%d %s' % (step, op)
    if op == 'open' and len(handles) < 5:
        n = rng.choice(names); append = rng.random() < 0.4
        flags = os.O_RDWR | os.O_CREAT | (os.O_APPEND if append else 0) | (os.O_TRUNC if rng.random() < 0.1 else 0)
        r = both(lambda d: os.open(os.path.join(d, n), flags, 0o644))
        if r[0][0] != r[1][0]: sys.exit('%s: %s' % (what, r))
        if r[0][0] == 'ok': handles.append((n, r[0][1], r[1][1], append))
    elif op in ('write', 'append', 'read', 'truncate') and handles:
        h = rng.choice(handles); fds = {local: h[1], mnt: h[2]}
        if op == 'write':
            data = bytes([rng.randrange(256)]) * rng.randrange(1, 9000); at = rng.randrange(0, 12000)
            r = both(lambda d: os.pwrite(fds[d], data, at) if not h[3] else os.write(fds[d], data))
        elif op == 'append':
            data = ('line %d\n' % step).encode()
            r = both(lambda d: os.write(fds[d], data))
        elif op == 'read':
            at = rng.randrange(0, 12000); size = rng.randrange(1, 6000)
            r = both(lambda d: os.pread(fds[d], size, at))
        else:
            size = rng.randrange(0, 10000)
            r = both(lambda d: os.ftruncate(fds[d], size))
        if r[0] != r[1]:
            sys.exit('%s on %s: %s' % (what, h[0], [(x[0], len(x[1]) if isinstance(x[1], bytes) else x[1]) for x in r]))
    elif op == 'close' and handles:
        h = handles.pop(rng.randrange(len(handles)))
        r = both(lambda d: os.close(h[1] if d == local else h[2]))
        if r[0] != r[1]: sys.exit('%s: %s' % (what, r))
    elif op in ('rename', 'unlink'):
        a = rng.choice(names); b = rng.choice(names)
        if not os.path.exists(os.path.join(local, a)): continue
        # Open handles of the names that go are closed first.
        for h in [h for h in handles if h[0] in (a, b)]:
            handles.remove(h); os.close(h[1]); os.close(h[2])
        if op == 'rename':
            r = both(lambda d: os.rename(os.path.join(d, a), os.path.join(d, b)))
        else:
            r = both(lambda d: os.unlink(os.path.join(d, a)))
        if r[0] != r[1]: sys.exit('%s %s %s: %s' % (what, a, b, r))
    check(what)
for h in handles: os.close(h[1]); os.close(h[2])
check('end')
print('ok')
)";

TEST(MountShared, RandomWorkOnSeveralHandlesMatchesALocalFolder) {
    REQUIRE_FUSE();
    // Faults the mount gets over by itself: nothing of them may show.
    struct Row {
        std::vector<std::string> fault;
        int seed;
    } rows[] = {
        {{}, 1},
        {{}, 2},
        {{}, 3},
        {{"--fault", "20=lost,after=20,count=2"}, 4},
        {{"--fault", "17=lost,after=5,count=1"}, 5},
        {{"--fault", "16=late:300,after=3,count=2"}, 6},
        {{"--fault", "22=lost,after=2,count=1"}, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault.empty() ? "no fault" : row.fault[1]);
        Mounted m({row.fault, {{"TAVTIMEOUT", "50"}}});
        mkdir((m.pc.path + "/local").c_str(), 0755);
        auto r = m.sh("python3 -c \"$SCRIPT\" local mnt/M " + std::to_string(row.seed) + " 300", 120,
                      {{"SCRIPT", kExerciser}});
        EXPECT_EQ(r.code, 0) << "seed " << row.seed << ": " << r.err;
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
    }
}

// A small drive of its own for drive N, where the test may mount one.
struct SmallDrive {
    std::string path;
    bool made = false;
    explicit SmallDrive(const std::string &folder) : path(folder) {
        made = geteuid() == 0 && mount("tavtest", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDrive() {
        if (made) umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(MountShared, AWriteBeyondTheDrivesRoomFailsAtTheWrite) {
    REQUIRE_FUSE();
    Mounted m;
    SmallDrive drive(m.dev.dir.path + "/N");
    if (!drive.made) GTEST_SKIP() << "no small drive: mounting a tmpfs needs root";
    write_file(m.dev.dir.path + "/N/LOG.TXT", std::string(40000, 'l'));
    write_file(m.dev.dir.path + "/N/SMALL.TXT", "small\n");
    write_file(m.pc.path + "/big.bin", big_content(70000, 3));
    // The shell sees its write fail; nothing changes on the device. (dash
    // names every failed write an I/O error; bash and cp say which.)
    struct Row {
        const char *what, *script;
        bool fails;
    } rows[] = {
        {"echo >> a file with no room for its new copy beside it", "bash -c 'echo x >> mnt/N/LOG.TXT'", true},
        {"cp of a file larger than the drive's room", "cp big.bin mnt/N/BIG.BIN", true},
        {"echo >> a small file", "echo more >> mnt/N/SMALL.TXT", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto r = m.sh(row.script);
        EXPECT_EQ(r.code != 0, row.fails) << r.err;

        if (row.fails) {
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        }
    }
    EXPECT_TRUE(read_file(m.dev.dir.path + "/N/LOG.TXT") == std::string(40000, 'l'));
    EXPECT_EQ(read_file(m.dev.dir.path + "/N/BIG.BIN"), "") << "made by the open, as on a local disk";
    EXPECT_EQ(read_file(m.dev.dir.path + "/N/SMALL.TXT"), "small\nmore\n");
    EXPECT_EQ(temp_files(m.dev.dir.path + "/N"), std::vector<std::string>{});
}

// Programs at work on the mount at once, each as a user runs it: long reads
// of files the cache cannot hold (so that their contents and device handles
// go while others read), reads of a file's first bytes, stores, renames,
// listings and stats, with every chunk answered late so that each finds
// others waiting. Each gets its own right answers, and the mount reports
// nothing of its own.
TEST(MountShared, ProgramsAtWorkTogetherGetTheirOwnRightAnswers) {
    REQUIRE_FUSE();
    Mounted m({{"--fault", "19=late:3", "--fault", "20=late:3"}, {}, {"-o", "cache_size=100000"}});
    for (int i = 1; i <= 3; ++i) {
        const std::string content = big_content(48 * 1024 + 777 * i, i);
        write_file(m.dev.m + "/BIG" + std::to_string(i) + ".BIN", content);
        write_file(m.pc.path + "/big" + std::to_string(i) + ".bin", content);
    }
    mkdir((m.dev.m + "/D").c_str(), 0755);
    write_file(m.dev.m + "/D/R1.TXT", "moving\n");
    write_file(m.dev.m + "/SMALL.TXT", "small\n");
    const std::string loops[] = {
        // whole reads, compared
        "for k in 1 2 3 4; do for i in 1 2 3; do cmp mnt/M/BIG$i.BIN big$i.bin || exit 1; done; done",
        "for k in 1 2 3 4; do for i in 3 1 2; do cmp mnt/M/BIG$i.BIN big$i.bin || exit 1; done; done",
        // first bytes only: a handle kept open on a file read in part
        "for k in $(seq 12); do for i in 1 2 3; do head -c 5000 mnt/M/BIG$i.BIN | cmp - big$i.bin 2>&1 | "
        "grep -q EOF || exit 1; done; done",
        // stores, read back
        "for k in 1 2 3; do cp big$k.bin mnt/M/W.BIN && cmp mnt/M/W.BIN big$k.bin || exit 1; done",
        // renames back and forth
        "for k in $(seq 10); do mv mnt/M/D/R1.TXT mnt/M/D/R2.TXT && mv mnt/M/D/R2.TXT mnt/M/D/R1.TXT || exit 1; done",
        // what is kept, asked all the time
        "for k in $(seq 60); do [ \"$(cat mnt/M/SMALL.TXT)\" = small ] && stat -c %s mnt/M/BIG1.BIN >/dev/null && "
        "ls -l mnt/M mnt/M/D >/dev/null || exit 1; done",
    };
    std::string script, waits = "failed=0; ";
    int n = 0;
    for (const std::string &loop : loops) {
        const std::string i = std::to_string(n++);
        script += "(" + loop + ") > log" + i + " 2>&1 & p" + i + "=$!; ";
        waits += "wait $p" + i + " || { echo loop " + i + " failed; failed=1; }; ";
    }
    script += waits + "exit $failed";
    auto r = m.sh(script, 300);
    EXPECT_EQ(r.code, 0) << m.sh("tail -n 3 log*").out;
    EXPECT_EQ(read_file(m.dev.m + "/D/R1.TXT"), "moving\n");
    EXPECT_TRUE(read_file(m.dev.m + "/W.BIN") == read_file(m.pc.path + "/big3.bin"));
    EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
    EXPECT_EQ(m.unmount(), 0);
    EXPECT_EQ(m.mount_err, "");
}

}   // namespace
