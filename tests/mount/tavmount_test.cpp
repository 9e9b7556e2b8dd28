// tavmount against tavserve on a pseudo-terminal: the mount in a temporary
// folder, used by cp, rsync, mv, rm, df and direct system calls, and the
// device's folder compared afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "mounted.h"

namespace {

using namespace mounttest;

// Builds the tree that the copy tests compare with diff. The empty string stands for the root
// itself and parents come before their children, since mkdir makes one level at a time. An empty
// folder, an empty file and a file of 1 MiB are in it because each takes a different path through
// a copy.
void make_tree(const std::string &root) {
    for (const char *d : {"", "/sub", "/sub/deep", "/empty"}) mkdir((root + d).c_str(), 0755);
    write_file(root + "/A.TXT", "alpha\n");
    write_file(root + "/sub/B.TXT", "beta\n");
    write_file(root + "/sub/deep/C.TXT", "");
    write_file(root + "/sub/deep/BIG.BIN", big_content(1 << 20, 7));
}

TEST(Tavmount, CopiesATreeInAndOut) {
    REQUIRE_FUSE();
    Mounted m;
    make_tree(m.pc.path + "/tree");
    // The second cp runs only if the first succeeds and reads back what that one stored, so "out"
    // has been through the mount in both directions.
    auto r = m.sh("cp -r tree mnt/M/ && cp -r mnt/M/tree out");
    EXPECT_EQ(r.code, 0) << r.err;
    // The device's own folder is compared first. A comparison of "out" alone would pass if the way
    // in and the way out changed the contents in matching ways.
    EXPECT_EQ(m.sh("diff -r tree '" + m.dev.m + "/tree'").code, 0);
    auto d = m.sh("diff -r tree out");
    EXPECT_EQ(d.code, 0) << d.out;
}

// The rows run in order on one mount: the second copies the whole drive back, so "back" holds both
// HOME and the SYNC folder that the first row made.
TEST(Tavmount, RsyncBothWaysThenFindsNothingToDo) {
    REQUIRE_FUSE();
    Mounted m;
    make_tree(m.pc.path + "/tree");
    make_tree(m.dev.m + "/HOME");
    struct Row {
        const char *what, *copy, *compare;
    } rows[] = {
        {"to the device", "tree/ mnt/M/SYNC/", "tree '"},
        {"from the device", "mnt/M/ back/", "back '"},
    };
    // Runs in step with rows by index. The compare text of a row ends in an opening quote, the
    // path from here follows, and the closing quote is added where the command is put together.
    std::string compared[] = {m.dev.m + "/SYNC", m.dev.m};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].what);
        auto r = m.sh(std::string("rsync -a ") + rows[i].copy);
        ASSERT_EQ(r.code, 0) << r.err;
        auto d = m.sh(std::string("diff -r ") + rows[i].compare + compared[i] + "'");
        EXPECT_EQ(d.code, 0) << d.out;
        // The same rsync once more: --itemize-changes prints a line for each entry it would
        // update. Empty output therefore means that sizes, times and modes read through the mount
        // agree with the other side, which equal contents alone would not show.
        auto again = m.sh(std::string("rsync -a --itemize-changes ") + rows[i].copy);
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(again.out, "");
    }
}

TEST(Tavmount, MovesRemovesAndMakesFolders) {
    REQUIRE_FUSE();
    Mounted m;
    mkdir((m.dev.m + "/D1").c_str(), 0755);
    mkdir((m.dev.m + "/D1/IN").c_str(), 0755);
    write_file(m.dev.m + "/D1/IN/F.TXT", "f");
    write_file(m.dev.m + "/ONE.TXT", "one");
    write_file(m.dev.m + "/NEW.TXT", "new");
    write_file(m.dev.m + "/OLD.TXT", "old");
    write_file(m.dev.m + "/X.TXT", "x");
    // Drive N is a folder beside M on the device, so the move from M to N goes from one drive to
    // another instead of renaming within one.
    const std::string n = m.dev.dir.path + "/N";
    struct Row {
        const char *script;
        std::vector<std::string> present, absent;
    } rows[] = {
        {"mv mnt/M/ONE.TXT mnt/M/TWO.TXT", {m.dev.m + "/TWO.TXT"}, {m.dev.m + "/ONE.TXT"}},
        {"mv mnt/M/D1 mnt/M/D2", {m.dev.m + "/D2/IN/F.TXT"}, {m.dev.m + "/D1"}},
        {"mv mnt/M/TWO.TXT mnt/M/D2/", {m.dev.m + "/D2/TWO.TXT"}, {m.dev.m + "/TWO.TXT"}},
        {"mv mnt/M/NEW.TXT mnt/M/OLD.TXT && test \"$(cat mnt/M/OLD.TXT)\" = new",
         {m.dev.m + "/OLD.TXT"},
         {m.dev.m + "/NEW.TXT"}},
        {"mv mnt/M/X.TXT mnt/N/", {n + "/X.TXT"}, {m.dev.m + "/X.TXT"}},
        {"rm -r mnt/M/D2", {}, {m.dev.m + "/D2"}},
        {"mkdir -p mnt/M/P/Q/R && test -d mnt/M/P/Q/R", {m.dev.m + "/P/Q/R"}, {}},
    };
    // The rows share one mount and build on each other, so their order matters: ONE.TXT becomes
    // TWO.TXT, D1 becomes D2, TWO.TXT moves into D2, and the later rm -r takes D2 with both files
    // in it.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.script);
        auto r = m.sh(row.script);
        EXPECT_EQ(r.code, 0) << r.err;
        for (const auto &p : row.present) EXPECT_TRUE(exists(p)) << p;
        for (const auto &p : row.absent) EXPECT_FALSE(exists(p)) << p;
    }
    // OLD.TXT existed before the move, so its presence proves nothing. Its content shows that
    // NEW.TXT replaced it.
    EXPECT_EQ(read_file(m.dev.m + "/OLD.TXT"), "new");
}

// Flags are set by mode and by extended attribute through the mount, then read back by the device
// programs after the unmount, so what the mount reports about itself is not the only evidence.
TEST(Tavmount, FlagsSetThroughTheMountAreTheDevicesFlags) {
    REQUIRE_FUSE();
    Mounted m;
    for (const char *f : {"/RO.TXT", "/RW.TXT", "/HS.TXT"}) write_file(m.dev.m + f, "x");
    // Made read-only in the device's folder, not through the mount, so that the chmod u+w below
    // has a flag to clear. RO.TXT goes the opposite way.
    chmod((m.dev.m + "/RW.TXT").c_str(), 0444);
    auto r = m.sh("chmod a-w mnt/M/RO.TXT && chmod u+w mnt/M/RW.TXT && stat -c %a mnt/M/RO.TXT mnt/M/RW.TXT");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "444\n644\n");
    std::string hs = m.mnt + "/M/HS.TXT";
    ASSERT_EQ(setxattr(hs.c_str(), "user.tavwire.attrib", "HS", 2, 0), 0) << std::strerror(errno);
    // getxattr returns bytes without a terminating zero. The zeroed buffer supplies it, which the
    // string comparison and the later strlen of this value rely on.
    char value[16] = {};
    ASSERT_GT(getxattr(hs.c_str(), "user.tavwire.attrib", value, sizeof value), 0);
    EXPECT_STREQ(value, "HS");
    // H is a flag letter that was accepted before and X is not one, so a value with one bad letter
    // is refused as a whole. The tavflags check at the end still finds H and S set.
    EXPECT_EQ(setxattr(hs.c_str(), "user.tavwire.attrib", "HX", 2, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    // Listed only where hidden or system is set: copies out of the mount
    // (cp -a) carry none onto files whose flags the mode shows, or the
    // archive flag that every copied file has.
    char names[64];
    // listxattr returns the length in bytes of the list of names, so 0 means that the file lists
    // no attribute at all, and more than 0 that it lists one.
    EXPECT_GT(listxattr(hs.c_str(), names, sizeof names), 0);
    EXPECT_EQ(listxattr((m.mnt + "/M/RW.TXT").c_str(), names, sizeof names), 0);
    std::string ra = m.mnt + "/M/RO.TXT";
    ASSERT_EQ(setxattr(ra.c_str(), "user.tavwire.attrib", "RA", 2, 0), 0) << std::strerror(errno);
    EXPECT_EQ(listxattr(ra.c_str(), names, sizeof names), 0);
    // The value's length when asked without room; too little room refused.
    EXPECT_EQ(getxattr(hs.c_str(), "user.tavwire.attrib", nullptr, 0), static_cast<ssize_t>(std::strlen(value)));
    // The value "HS" needs two bytes and one is offered: the call must fail with ERANGE and not
    // hand out a shortened value.
    EXPECT_EQ(getxattr(hs.c_str(), "user.tavwire.attrib", value, 1), -1);
    EXPECT_EQ(errno, ERANGE);
    // Owner and group are the mounting user's: only they can be "set".
    EXPECT_EQ(chown(hs.c_str(), getuid(), getgid()), 0) << std::strerror(errno);
    // A group of -1 means "leave as it is", so the changed owner is the sole reason for the
    // refusal.
    EXPECT_EQ(chown(hs.c_str(), getuid() + 1, static_cast<gid_t>(-1)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(m.unmount(), 0);

    // The link is closed: the programs can use the port again.
    auto listed = m.dev.run("tavlist", {"/A:R", "/B", "M:\\"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    // /A:R asks for the read-only files: RO.TXT lost its write permission through the mount and
    // must appear, while RW.TXT got it back and must not.
    EXPECT_NE(listed.out.find("RO.TXT"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("RW.TXT"), std::string::npos) << listed.out;
    auto flags = m.dev.run("tavflags", {"M:\\HS.TXT"});
    EXPECT_NE(flags.out.find("  H S \tM:\\HS.TXT"), std::string::npos) << flags.out;
}

TEST(Tavmount, NamesAreStoredAsTheProgramsStoreThem) {
    REQUIRE_FUSE();
    // Under the C locale too, names are UTF-8 on the PC: the library's rule.
    for (const char *locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        // The locale goes to the mount here and to tavput below, so both write their name under
        // the same setting. The bytes c3 a9 are the UTF-8 form of one accented letter.
        Mounted m({{}, {{"LC_ALL", locale}}});
        write_file(m.pc.path + "/caf\xc3\xa9.txt", "x");
        EXPECT_EQ(m.sh("cp caf\xc3\xa9.txt mnt/M/").code, 0);
        // The mount has to give up the port before tavput can use it, so the unmount comes between
        // the two ways of storing.
        EXPECT_EQ(m.unmount(), 0) << m.mount_err;
        auto put =
            m.dev.run("tavput", {"--", m.pc.path + "/caf\xc3\xa9.txt", "M:\\PUT\xc3\xa9.txt"}, {{"LC_ALL", locale}});
        EXPECT_EQ(put.code, 0) << put.err;
        EXPECT_EQ(read_file(m.dev.m + "/caf\xc3\xa9.txt"), "x");
        EXPECT_EQ(read_file(m.dev.m + "/PUT\xc3\xa9.txt"), "x");
    }
}

TEST(Tavmount, AFileBeingWrittenShowsWhenItsFolderIsListedAgain) {
    REQUIRE_FUSE();
    // Until the file is closed the device holds only its temporary copy,
    // which the mount shows under the file's name. The writer runs no
    // program meanwhile: one that ends closes its copy of the descriptor,
    // which stores the file.
    Mounted m({{}, {}, {"-o", "cache_timeout=1"}});
    tavtest::RunOptions o;
    o.cwd = m.pc.path;
    // The writer and the test keep step through two marker files in the PC folder, outside the
    // mount: the writer makes "written" once its data is written, then holds the file open until
    // the test makes "listed".
    o.env = {{"SCRIPT",
              "import os, time\n"
              "f = os.open('mnt/M/NEW.BIN', os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
              "os.write(f, b'x' * 5000)\n"
              "open('written', 'w').close()\n"
              "while not os.path.exists('listed'): time.sleep(0.05)\n"
              "os.close(f)\n"}};
    tavtest::Child writer = tavtest::spawn({"/bin/sh", "-c", "python3 -c \"$SCRIPT\""}, o);
    // Waits at most 1000 times 20 ms, about 20 seconds, so a writer that fails early cannot hang
    // the test. The listing below then fails and shows it.
    for (int i = 0; i < 1000 && !exists(m.pc.path + "/written"); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1500ms);   // the folder's listing is older than its time
    auto r = m.sh("ls mnt/M && stat -c %s mnt/M/NEW.BIN");
    // One name and the full size: the listing must show the file under its own name, with the 5000
    // bytes written so far, though it is still open.
    EXPECT_EQ(r.out, "NEW.BIN\n5000\n") << r.err;
    write_file(m.pc.path + "/listed", "");
    // The close that stores the file happens before the writer ends, so the device's copy can be
    // compared once the writer has been waited for.
    EXPECT_EQ(tavtest::wait(writer, 60).code, 0);
    EXPECT_EQ(read_file(m.dev.m + "/NEW.BIN"), std::string(5000, 'x'));
}

TEST(Tavmount, DfShowsTheDrivesSpaceInItsUnit) {
    REQUIRE_FUSE();
    for (int unit : {0, 1, 2}) {
        SCOPED_TRACE("size unit " + std::to_string(unit));
        Mounted m({{"--size-unit", std::to_string(unit)}});
        struct statvfs host;
        ASSERT_EQ(statvfs(m.dev.m.c_str(), &host), 0);
        // Units 0, 1 and 2 shift by 0, 10 and 20 bits, that is, bytes, KiB and MiB.
        int shift = 10 * unit;
        // The expected total is counted in units and capped at the largest signed 32-bit number. A
        // host disk of 8 GiB gives 2147483647 with unit 0, but 8388608 with unit 1, which shifted
        // back is the full 8 GiB. The cast makes the product 64 bits wide before the shift.
        unsigned long long total = std::min<unsigned long long>(
            (static_cast<unsigned long long>(host.f_blocks) * host.f_frsize) >> shift, INT32_MAX);
        // -B1 prints bytes and tail drops the heading, which leaves the two numbers for sscanf.
        auto r = m.sh("df -B1 --output=size,avail mnt/M | tail -1");
        ASSERT_EQ(r.code, 0) << r.err;
        unsigned long long size = 0, avail = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%llu %llu", &size, &avail), 2) << r.out;
        EXPECT_EQ(size, total << shift);
        // Free space on the host can change between two calls, so it is not compared with an exact
        // figure: it must lie within the total and be a whole number of units.
        EXPECT_LE(avail, size);
        EXPECT_EQ(avail % (1ull << shift), 0u);
    }
}

TEST(Tavmount, FileTimesFollowTheStandardZoneOffsetOfTz) {
    REQUIRE_FUSE();
    // The emulator's clock is UTC: a device time is the host file's time.
    struct Row {
        const char *tz;
        // Seconds to add to UTC for local standard time. The sign in TZ is the other way round:
        // CET-1 lies one hour east and gives 3600, EST5 lies five hours west and gives -18000.
        long east;
    } rows[] = {{"UTC0", 0}, {"CET-1CEST", 3600}, {"EST5EDT", -18000}};
    const long when = 1000000000;   // a summer day in both zones: no daylight saving is applied
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tz);
        Mounted m({{"--utc-offset", "0"}, {{"TZ", row.tz}}});
        write_file(m.dev.m + "/F.TXT", "f");
        auto r = m.sh("touch -d @" + std::to_string(when) + " mnt/M/F.TXT && stat -c %Y mnt/M/F.TXT");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(when) + "\n");
        struct stat st;
        ASSERT_EQ(stat((m.dev.m + "/F.TXT").c_str(), &st), 0);
        // The stat through the mount would give the right time with any offset applied both ways,
        // so the stored time is checked too. For CET-1CEST it is 1000003600; with daylight saving
        // it would be 1000007200.
        EXPECT_EQ(st.st_mtime, when + row.east);
    }
}

// errno of one system call on the mount (0 for success).
int err_of(int result) { return result < 0 ? errno : 0; }

// Returns 0, or the errno of the first step that fails. The result of close counts as well,
// because an error in storing the file may not show before then.
int write_and_close(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return errno;
    if (write(fd, "data", 4) != 4) {
        // Kept before the close, which may set errno itself.
        int e = errno;
        close(fd);
        return e;
    }
    return err_of(close(fd));
}

// Each row starts its own server and mount with the row's faults and environment, fills the drive
// with the same files and makes its call, so no row sees what another left behind.
TEST(Tavmount, DeviceErrorsReachProgramsAsErrno) {
    REQUIRE_FUSE();
    struct Row {
        const char *what;
        std::vector<std::string> server;
        Env env;
        std::function<int(const std::string &)> call;   // gets the drive folder of the mount
        // An errno, or 0 where the call must succeed: at the longest allowed name, and where a
        // lost answer must be made good without the program noticing.
        int expected;
    } rows[] = {
        {"missing file",
         {},
         {},
         [](const std::string &d) {
             struct stat st;
             return err_of(stat((d + "/NOPE").c_str(), &st));
         },
         ENOENT},
        {"missing folder", {}, {}, [](const std::string &d) { return write_and_close(d + "/NODIR/F.TXT"); }, ENOENT},
        {"existing folder",
         {},
         {},
         [](const std::string &d) { return err_of(mkdir((d + "/FULL").c_str(), 0755)); },
         EEXIST},
        {"folder not empty",
         {},
         {},
         [](const std::string &d) { return err_of(rmdir((d + "/FULL").c_str())); },
         ENOTEMPTY},
        {"read-only file",
         {},
         {},
         [](const std::string &d) { return err_of(open((d + "/RO.TXT").c_str(), O_WRONLY)); },
         EACCES},
        {"access denied by the device",
         {"--fault", "21=err:-39"},
         {},
         [](const std::string &d) { return err_of(unlink((d + "/FILE.TXT").c_str())); },
         EACCES},
        {"disk full",
         {"--fault", "20=err:-37"},
         {},
         [](const std::string &d) { return write_and_close(d + "/NEW.TXT"); },
         ENOSPC},
        {"name of 127 characters",
         {},
         {},
         [](const std::string &d) { return err_of(mkdir((d + "/" + std::string(127, 'B')).c_str(), 0755)); },
         0},
        {"name over 127 characters",
         {},
         {},
         [](const std::string &d) { return err_of(mkdir((d + "/" + std::string(128, 'B')).c_str(), 0755)); },
         ENAMETOOLONG},
        {"name the code page cannot hold",
         {},
         {},
         [](const std::string &d) { return write_and_close(d + "/\xe6\x97\xa5\xe6\x9c\xac.TXT"); },
         EILSEQ},
        {"time beyond the device's clock",
         {},
         {},
         [](const std::string &d) {
             // The access time is left alone and the modification time is 2 to the power 33
             // seconds, 8589934592, which does not fit in 32 bits even without a sign.
             struct timespec times[2] = {{0, UTIME_OMIT}, {INT64_C(2) << 32, 0}};
             return err_of(utimensat(AT_FDCWD, (d + "/FILE.TXT").c_str(), times, 0));
         },
         EINVAL},
        {"name with a wildcard", {}, {}, [](const std::string &d) { return write_and_close(d + "/A*B.TXT"); }, EINVAL},
        {"characters the device refuses, at the create",
         {},
         {},
         [](const std::string &d) {
             for (const char *c : {"<", ">", "|", "\"", "\t"}) {
                 // The first character with another result ends the loop and returns that result,
                 // so the row fails with what really came back: 0 if the file was created after
                 // all.
                 const int err = err_of(open((d + "/A" + c + "B.TXT").c_str(), O_CREAT | O_WRONLY, 0644));
                 if (err != EINVAL) return err;
             }
             return EINVAL;
         },
         EINVAL},
        {"name over 255 bytes, looked up and made",
         {},
         {},
         [](const std::string &d) {
             const std::string name = d + "/" + std::string(256, 'B');
             struct stat st;
             // The lookup and the create are separate calls and both must refuse the name. The
             // create is tried only if the lookup gave the expected error.
             const int err = err_of(stat(name.c_str(), &st));
             return err != ENAMETOOLONG ? err : err_of(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
         },
         ENAMETOOLONG},
        {"listing answer lost once: asked again",
         {"--fault", "9=silent,count=1"},
         {{"TAVTIMEOUT", "100"}},
         [](const std::string &d) {
             struct stat st;
             return err_of(stat((d + "/FULL/IN.TXT").c_str(), &st));
         },
         0},
        {"single-entry answer lost once: asked again",
         {"--fault", "14=silent,count=1"},
         {{"TAVTIMEOUT", "100"}},
         [](const std::string &d) { return write_and_close(d + "/FULL/NEW.TXT"); },
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Mounted m({row.server, row.env});
        mkdir((m.dev.m + "/FULL").c_str(), 0755);
        write_file(m.dev.m + "/FULL/IN.TXT", "in");
        write_file(m.dev.m + "/FILE.TXT", "file");
        write_file(m.dev.m + "/RO.TXT", "ro");
        chmod((m.dev.m + "/RO.TXT").c_str(), 0444);
        int got = row.call(m.mnt + "/M");
        EXPECT_EQ(got, row.expected) << (got > 0 ? std::strerror(got) : "");
    }
}

// What a program does through a descriptor of a file that is unlinked, or
// renamed over, while it holds it open; nothing of it stays on the device.
TEST(Tavmount, AnOpenFileWorksOnAfterItsNameIsGone) {
    REQUIRE_FUSE();
    Mounted m;
    write_file(m.dev.m + "/OLD.TXT", "hello world\n");
    write_file(m.dev.m + "/OVER.TXT", "over");
    const std::string d = m.mnt + "/M";
    struct Row {
        const char *what;
        // Runs inside the loop, one row at a time, so each name disappears just before its
        // descriptor is tested. The descriptor returned is the only way left to the old file.
        std::function<int()> open_then_hide;   // the descriptor, its name gone
        const char *content;                   // what it reads before it is changed
    } rows[] = {
        {"an existing file, unlinked",
         [&] {
             int fd = open((d + "/OLD.TXT").c_str(), O_RDWR);
             EXPECT_EQ(unlink((d + "/OLD.TXT").c_str()), 0) << std::strerror(errno);
             return fd;
         },
         "hello world\n"},
        {"a new file not yet stored, unlinked",
         [&] {
             // Not closed before the unlink, so the written bytes have not been stored under this
             // name when it goes.
             int fd = open((d + "/NEW.TXT").c_str(), O_RDWR | O_CREAT, 0644);
             EXPECT_EQ(write(fd, "new one", 7), 7);
             EXPECT_EQ(unlink((d + "/NEW.TXT").c_str()), 0) << std::strerror(errno);
             return fd;
         },
         "new one"},
        {"a file renamed over",
         [&] {
             int fd = open((d + "/OVER.TXT").c_str(), O_RDWR);
             write_file(d + "/SRC.TXT", "the new one");
             EXPECT_EQ(rename((d + "/SRC.TXT").c_str(), (d + "/OVER.TXT").c_str()), 0) << std::strerror(errno);
             return fd;
         },
         "over"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int fd = row.open_then_hide();
        ASSERT_GE(fd, 0);
        const std::string content = row.content;
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0) << std::strerror(errno);
        EXPECT_EQ(st.st_size, static_cast<off_t>(content.size()));
        // Zeroed and longer than any of the contents, so the text read ends in a zero and can be
        // compared as a string.
        char buf[64] = {};
        EXPECT_EQ(pread(fd, buf, sizeof buf, 0), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(std::string(buf), content);
        // Cut to two bytes, then extended by two at the new end: "hello world" becomes "he" and
        // then "heXY", size 4. The same steps turn "over" into "ovXY".
        EXPECT_EQ(ftruncate(fd, 2), 0) << std::strerror(errno);
        EXPECT_EQ(pwrite(fd, "XY", 2, 2), 2);
        ASSERT_EQ(fstat(fd, &st), 0) << std::strerror(errno);
        EXPECT_EQ(st.st_size, 4);
        EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 4);
        // The buffer still holds the tail of the first read after these four bytes, hence the
        // explicit length.
        EXPECT_EQ(std::string(buf, 4), content.substr(0, 2) + "XY");
        EXPECT_EQ(fchmod(fd, 0444), 0) << std::strerror(errno);
        EXPECT_EQ(futimens(fd, nullptr), 0) << std::strerror(errno);
        EXPECT_EQ(close(fd), 0) << std::strerror(errno);
    }
    auto listed = m.sh("ls mnt/M && cat mnt/M/OVER.TXT");
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "OVER.TXT\nthe new one");
    EXPECT_FALSE(exists(m.dev.m + "/OLD.TXT"));
    EXPECT_FALSE(exists(m.dev.m + "/NEW.TXT"));
    EXPECT_EQ(read_file(m.dev.m + "/OVER.TXT"), "the new one");
    EXPECT_TRUE(temp_files(m.dev.m).empty());
    EXPECT_EQ(m.unmount(), 0);
    EXPECT_EQ(m.mount_err, "");
}

TEST(Tavmount, AReadGoesOnAfterTheLinkIsLostAndMadeAgain) {
    REQUIRE_FUSE();
    // Chunk 101 of the file goes unanswered until the library gives it up.
    Mounted m({{"--fault", "19=silent,after=100,count=4"}, {{"TAVTIMEOUT", "50"}}});
    std::string content = big_content(1 << 20, 5);
    write_file(m.dev.m + "/BIG.BIN", content);
    int fd = open((m.mnt + "/M/BIG.BIN").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string got;
    int failures = 0;
    char buf[65536];
    // The offset is the amount already received, so a failed read is repeated at the same place on
    // the same descriptor. Up to two failures are tolerated. A read of 0 bytes before the end
    // counts as one too, so the loop cannot run forever.
    while (got.size() < content.size() && failures < 3) {
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(got.size()));
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
        } else {
            failures++;
            EXPECT_EQ(errno, EIO);
        }
    }
    close(fd);
    EXPECT_TRUE(got == content) << "read " << got.size() << " bytes, " << failures << " failures";
}

// The device refuses the data of a new file. cp must report it, and neither the file nor a
// temporary copy may remain.
TEST(Tavmount, AWriteTheDeviceRefusesFailsCp) {
    REQUIRE_FUSE();
    Mounted m({{"--fault", "20=err:112"}});
    write_file(m.pc.path + "/BIG.BIN", big_content(200000, 3));
    auto r = m.sh("cp BIG.BIN mnt/M/");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(m.dev.m + "/BIG.BIN")) << "a partial file stayed on the device";
    EXPECT_EQ(temp_files(m.dev.m), std::vector<std::string>{});
}

TEST(Tavmount, UnmountDuringACopyEndsCleanly) {
    REQUIRE_FUSE();
    struct Row {
        const char *what, *copy;
        bool signal;
    } rows[] = {
        {"SIGTERM while reading", "cp mnt/M/BIG.BIN out.bin", true},
        {"lazy unmount while reading", "cp mnt/M/BIG.BIN out.bin", false},
        {"SIGTERM while writing", "cp in.bin mnt/M/IN.BIN", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Mounted m;
        // Files of 16 MiB give the copy enough to do that the signal or unmount after 300 ms is
        // meant to arrive in the middle of it.
        write_file(m.dev.m + "/BIG.BIN", big_content(16 << 20, 1));
        write_file(m.pc.path + "/in.bin", big_content(16 << 20, 2));
        tavtest::RunOptions o;
        o.cwd = m.pc.path;
        tavtest::Child copy = tavtest::spawn({"/bin/sh", "-c", row.copy}, o);
        std::this_thread::sleep_for(300ms);
        if (row.signal) kill(m.mount.pid, SIGTERM);
        else m.sh("fusermount3 -u -z mnt");
        auto done = tavtest::wait(copy, 120);
        // The shell reports a command killed by signal N as 128 + N. A lower code is accepted
        // whether cp finished or gave an ordinary error, because losing the mount halfway may well
        // fail the copy.
        EXPECT_LT(done.code, 128) << "the copy hung or crashed: " << done.err;
        EXPECT_EQ(m.unmount(), 0);
        EXPECT_FALSE(mounted(m.mnt));
        // The port is free again.
        EXPECT_EQ(m.dev.run("tavlist", {"/B", "M:\\"}).code, 0);
    }
}

TEST(Tavmount, CommandLine) {
    onedev::Device dev;
    tavtest::TempDir pc;
    struct Row {
        std::vector<std::string> args;
        Env env;
        int code;
        // Both are compared as the beginning of the output, not the whole: "tavmount: " leaves the
        // system's own wording open, and an empty text matches anything.
        const char *out, *err;
    } rows[] = {
        {{"--help"}, {}, 0, "Usage: tavmount [-f] [-d] [-o OPTIONS] MOUNTPOINT\n", ""},
        {{"--version"}, {}, 0, "tavmount 0.30\n", ""},
        {{}, {}, 2, "", "tavmount: no mount point given\n"},
        {{"-x", pc.path}, {}, 2, "", "tavmount: unknown option -x\n"},
        {{pc.path + "/none"}, {}, 1, "", "tavmount: "},
        {{"-o", "cache_size=lots", pc.path}, {}, 2, "", "tavmount: bad mount option cache_size=lots\n"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> argv{tavtest::bin("tavmount")};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = tavtest::run(argv);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_EQ(r.out.rfind(row.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
    }
    // A missing device fails at once, with the programs' report and exit code.
    Env missing{{"TAVDEV", pc.path + "/no-such-port"}};
    write_file(pc.path + "/F.TXT", "f");
    tavtest::RunOptions o;
    o.env = missing;
    // The mount and tavput get the same port that does not exist, so the exit code and message of
    // one can be held against the other's.
    auto mount = tavtest::run({tavtest::bin("tavmount"), pc.path}, o);
    auto put = tavtest::run({tavtest::bin("tavput"), "--", pc.path + "/F.TXT", "M:\\"}, o);
    EXPECT_NE(mount.code, 0);
    EXPECT_EQ(mount.code, put.code);
    // The report is cut out from this phrase on, which drops whatever tavput puts before it, and
    // the remainder must occur word for word in the mount's errors.
    size_t at = put.err.find("ERROR opening the comport/comlink");
    ASSERT_NE(at, std::string::npos) << put.err;
    EXPECT_NE(mount.err.find(put.err.substr(at)), std::string::npos) << mount.err;
    EXPECT_FALSE(mounted(pc.path));
}

}   // namespace

// A reader that has fetched only the start of a file reads the rest after
// the file was unlinked, or renamed over, as a local file system serves it.
TEST(Tavmount, AReaderReadsAllOfAFileUnlinkedWhileOpen) {
    REQUIRE_FUSE();
    Mounted m;
    const std::string content = big_content(300000, 3);
    const std::string d = m.mnt + "/M";
    write_file(m.dev.m + "/GONE.BIN", content);
    write_file(m.dev.m + "/OVER.BIN", content);
    for (bool renamed_over : {false, true}) {
        SCOPED_TRACE(renamed_over ? "renamed over" : "unlinked");
        const std::string name = renamed_over ? "/OVER.BIN" : "/GONE.BIN";
        int fd = open((d + name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char buf[100];
        // Fetches the first 100 of 300000 bytes, so most of the file may still be on the device
        // alone when its name goes.
        ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 100);
        if (renamed_over) {
            write_file(d + "/SRC.BIN", "other");
            EXPECT_EQ(rename((d + "/SRC.BIN").c_str(), (d + name).c_str()), 0) << std::strerror(errno);
        } else {
            EXPECT_EQ(unlink((d + name).c_str()), 0) << std::strerror(errno);
        }
        std::string got(content.size(), '\0');
        // Reads from offset 0 again and asks for the full length at once: the part fetched before
        // and the part fetched after the name went must join without a gap.
        EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(content.size())) << std::strerror(errno);
        EXPECT_TRUE(got == content);
        EXPECT_EQ(close(fd), 0);
    }
    EXPECT_EQ(m.unmount(), 0);
}
