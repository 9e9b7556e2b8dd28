// Whole trees against the emulator: tavget /S and tavput /S copy folders as
// cp -r does (empty folders, flags and times as single copies), each file
// with the requests of a single copy and one listing per folder; --update
// copies only what changed and sends no file data for an unchanged tree;
// --dry-run says what would be copied and changes nothing; bad input in a
// tree is named and the run goes on, writing nothing outside its
// destination.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "scene.h"

using namespace onedev;
using namespace copyfiles;
using namespace scene;

namespace {

// Every folder under dir, by its path below dir, "/" at its end.
std::set<std::string> folders(const std::string &dir, const std::string &below = "") {
    std::set<std::string> found;
    for (const std::string &name : entries(dir)) {
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        found.insert(below + name + "/");
        for (const std::string &deeper : folders(dir + "/" + name, below + name + "/")) found.insert(deeper);
    }
    return found;
}

// The same tree of folders and files under another root.
Files moved(const Files &files, const std::string &from, const std::string &to) {
    Files out;
    for (const auto &[path, text] : files)
        if (path.rfind(from, 0) == 0) out[to + path.substr(from.size())] = text;
    return out;
}

size_t count(const std::vector<int> &requests, int code) {
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), code));
}

// The device's tree DOCS: files in three levels, an empty folder, a file
// of another type, a read-only file and one the device calls hidden and
// system.
const Files kDocs = {{"DOCS/A.TXT", "a"},
                     {"DOCS/D.DOC", "dd"},
                     {"DOCS/SUB/B.TXT", pattern(5000)},
                     {"DOCS/SUB/DEEP/C.TXT", ""},
                     {"DOCS/SUB/HS.TXT", "hidden"}};

void make_docs(const Scene &s) {
    for (const char *dir : {"/DOCS", "/DOCS/SUB", "/DOCS/SUB/DEEP", "/DOCS/EMPTY"})
        mkdir((s.dev.m + dir).c_str(), 0755);
    for (const auto &[path, text] : kDocs) write_file(s.dev.m + "/" + path, text);
    chmod((s.dev.m + "/DOCS/A.TXT").c_str(), 0444);
    set_mtime(s.dev.m + "/DOCS/SUB/B.TXT", 1700000000);
    auto flags = s.run("tavflags", {"M:\\DOCS\\SUB\\HS.TXT", "+h", "+s"});
    ASSERT_EQ(flags.code, 0) << flags.err;
}

TEST(Tree, GetCopiesAFolderAsCpDoes) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string root;   // where the copy of DOCS lands, below the PC folder
        Files files;
        std::set<std::string> folders;   // below the PC folder
        std::string first_line;
    } cases[] = {
        {"into an existing folder",
         {"/S", "M:\\DOCS", "out/"},
         "out/DOCS/",
         moved(kDocs, "DOCS/", "out/DOCS/"),
         {"out/", "out/DOCS/", "out/DOCS/EMPTY/", "out/DOCS/SUB/", "out/DOCS/SUB/DEEP/"},
         "M:\\DOCS\\A.TXT -> out/DOCS/A.TXT\n"},
        {"as a new folder",
         {"--recursive", "M:\\DOCS\\", "new"},
         "new/",
         moved(kDocs, "DOCS/", "new/"),
         {"new/", "new/EMPTY/", "new/SUB/", "new/SUB/DEEP/", "out/"},
         "M:\\DOCS\\A.TXT -> new/A.TXT\n"},
        {"a pattern over the tree",
         {"-s", "M:\\DOCS\\*.TXT", "out"},
         "out/",
         {{"out/A.TXT", "a"},
          {"out/SUB/B.TXT", pattern(5000)},
          {"out/SUB/DEEP/C.TXT", ""},
          {"out/SUB/HS.TXT", "hidden"}},
         {"out/", "out/SUB/", "out/SUB/DEEP/"},
         "M:\\DOCS\\A.TXT -> out/A.TXT\n"},
        {"a file", {"/S", "M:\\DOCS\\SUB\\B.TXT", "out/"}, "out/", {{"out/B.TXT", pattern(5000)}}, {"out/"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        make_docs(s);
        mkdir((s.pc.path + "/out").c_str(), 0755);
        const size_t before = s.requests().size();
        auto r = s.run("tavget", c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(after_banner(r.out, "TAVGET v0.30 build 111 (Rev:1.10)").rfind(c.first_line, 0), 0u) << r.out;
        EXPECT_EQ(tree(s.pc.path), c.files);
        EXPECT_EQ(folders(s.pc.path), c.folders);
        EXPECT_EQ(tree(s.dev.m), moved(kDocs, "", ""));
        if (c.files.count(c.root + "A.TXT")) {
            EXPECT_EQ(status_of(s.pc.path + "/" + c.root + "A.TXT").st_mode & 0222,
                      0u);   // the device's read-only flag
        }
        if (c.files.count(c.root + "SUB/B.TXT")) {
            EXPECT_EQ(status_of(s.pc.path + "/" + c.root + "SUB/B.TXT").st_mtime, 1700000000);
        }
        // One link; one listing per folder; a single copy's requests per file.
        const std::vector<int> all = s.requests();
        const std::vector<int> run(all.begin() + static_cast<long>(before), all.end());
        const size_t files = c.files.size();
        EXPECT_EQ(count(run, kOpenLink), 1u);
        EXPECT_EQ(count(run, kOpen), files);
        EXPECT_EQ(count(run, kClose), files);
        if (std::string(c.what) == "into an existing folder") {
            std::vector<int> want = {kReset, kOpenLink, kSpeed, kQuery, kList, kList, kList, kList};
            for (const std::string name : {"A.TXT", "D.DOC", "B.TXT", "HS.TXT", "C.TXT"}) {
                want.push_back(kOpen);
                if (name == "B.TXT") want.push_back(kRead);   // two chunks
                if (name != "C.TXT") want.push_back(kRead);   // an empty file is not read
                want.insert(want.end(), {kClose, kQuery});
            }
            want.push_back(kCloseLink);
            EXPECT_EQ(run, want);
        }
    }
}

// A tree of small files costs one listing per folder and the four requests
// of a single copy per file, over one link: 150 files in 5 folders here,
// 1,000 the same way.
TEST(Tree, GetRequestsGrowWithTheFilesAlone) {
    Scene s;
    for (int d = 0; d < 5; ++d) {
        const std::string dir = s.dev.m + "/BIG" + (d == 0 ? "" : "/D" + std::to_string(d));
        mkdir(dir.c_str(), 0755);
        for (int i = 0; i < 30; ++i) write_file(dir + "/F" + std::to_string(i) + ".TXT", std::to_string(i));
    }
    tavtest::RunOptions slow;
    slow.timeout_s = 120;   // a busy machine may stretch the quiet waits of open and close
    auto r = s.run("tavget", {"/S", "--quiet", "M:\\BIG", "./"}, slow);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int> all = s.requests();
    EXPECT_EQ(all.size(), 3u + 1u + 5u + 150u * 4u + 1u);
    EXPECT_EQ(count(all, kList), 5u);
    EXPECT_EQ(count(all, kOpenLink), 1u);
    EXPECT_EQ(tree(s.pc.path).size(), 150u);
}

TEST(Tree, PutCopiesAFolderAsCpDoes) {
    const Files photos = {{"a.jpg", pattern(3000)}, {".hidden", "h"}, {"sub/b.jpg", "b"}, {"sub/deep/c.jpg", ""}};
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string root;   // on the device, below M/
    } cases[] = {
        {"into a drive's root", {"/S", "photos", "M:\\"}, "photos/"},
        {"as a new folder", {"--recursive", "photos/", "M:\\NEW\\"}, "NEW/"},
        {"into an existing folder", {"-S", "photos", "M:\\DOCS"}, "DOCS/photos/"},
        {"with other sources", {"/S", "x.txt", "photos", "M:\\DOCS\\"}, "DOCS/photos/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        mkdir((s.dev.m + "/DOCS").c_str(), 0755);
        for (const char *dir : {"/photos", "/photos/sub", "/photos/sub/deep", "/photos/empty"})
            mkdir((s.pc.path + dir).c_str(), 0755);
        for (const auto &[path, text] : photos) write_file(s.pc.path + "/photos/" + path, text);
        write_file(s.pc.path + "/x.txt", "x");
        set_mtime(s.pc.path + "/photos/sub/b.jpg", 1600000000);
        ASSERT_EQ(symlink("a.jpg", (s.pc.path + "/photos/link.jpg").c_str()), 0);
        ASSERT_EQ(mkfifo((s.pc.path + "/photos/fifo").c_str(), 0644), 0);
        auto r = s.run("tavput", c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        // Links and what is neither file nor folder are named and left out.
        EXPECT_NE(r.err.find(said("tavput", "photos/link.jpg is a symbolic link: left out, not followed")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(said("tavput", "photos/fifo is neither a file nor a folder: left out")), std::string::npos)
            << r.err;
        Files want = moved(photos, "", c.root);
        if (c.args.size() == 4) want["DOCS/x.txt"] = "x";
        EXPECT_EQ(tree(s.dev.m), want);
        const std::string root = s.dev.m + "/" + c.root;
        EXPECT_TRUE(is_dir(root + "empty"));
        EXPECT_EQ(status_of(root + "sub/b.jpg").st_mtime, 1600000000);
        // A name that begins with "." is hidden on the device.
        std::string folder = "M:\\" + c.root;
        std::replace(folder.begin(), folder.end(), '/', '\\');
        auto hidden = s.run("tavlist", {"/b", "/a:h", "--no-banner", folder});
        EXPECT_EQ(hidden.out, ".hidden\n");
    }
}

// Whatever goes to the device and back is the same tree, byte for byte.
TEST(Tree, ThereAndBackIsTheSameTree) {
    Scene s;
    const Files pc = {
        {"t/a.bin", pattern(70000)}, {"t/empty.txt", ""}, {"t/x/y/z.bin", pattern(4097)}, {"t/x/n.txt", "n"}};
    for (const char *dir : {"/t", "/t/x", "/t/x/y", "/t/e"}) mkdir((s.pc.path + dir).c_str(), 0755);
    for (const auto &[path, text] : pc) write_file(s.pc.path + "/" + path, text);
    ASSERT_EQ(s.run("tavput", {"/S", "t", "M:\\"}).code, 0);
    auto r = s.run("tavget", {"/S", "M:\\t", "back"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tree(s.pc.path + "/back"), tree(s.pc.path + "/t"));
    EXPECT_EQ(folders(s.pc.path + "/back"), folders(s.pc.path + "/t"));
}

// --update copies what is missing, of another size or newer at the source,
// and leaves the rest, counted in the summary; an unchanged tree costs its
// listings and not one byte of file data.
TEST(Tree, UpdateCopiesOnlyWhatChanged) {
    Scene s;
    make_docs(s);
    mkdir((s.dev.m + "/COPY").c_str(), 0755);
    ASSERT_EQ(s.run("tavget", {"/S", "M:\\DOCS", "./"}).code, 0);
    ASSERT_EQ(s.run("tavput", {"/S", "DOCS", "M:\\COPY"}).code, 0);
    const std::string line = "\t0 files copied, 5 up to date\n";
    for (const auto &[program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"tavget", {"/S", "--update", "M:\\DOCS", "./"}}, {"tavput", {"/S", "--update", "DOCS", "M:\\COPY"}}}) {
        SCOPED_TRACE(program);
        const size_t before = s.requests().size();
        auto r = s.run(program, args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), line);
        const std::vector<int> all = s.requests();
        const std::vector<int> run(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(count(run, kOpen) + count(run, kRead) + count(run, kWrite) + count(run, kMakeDir), 0u);
    }
    // On the device: one file grows, one is touched two seconds later (a
    // second is within the device's grain); on the PC one goes.
    write_file(s.dev.m + "/DOCS/D.DOC", "ddd");
    set_mtime(s.dev.m + "/DOCS/SUB/B.TXT", 1700000002);
    set_mtime(s.dev.m + "/DOCS/A.TXT", status_of(s.dev.m + "/DOCS/A.TXT").st_mtime + 1);
    ASSERT_EQ(unlink((s.pc.path + "/DOCS/SUB/DEEP/C.TXT").c_str()), 0);
    auto r = s.run("tavget", {"/S", "--update", "M:\\DOCS", "./"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out, "TAVGET v0.30 build 111 (Rev:1.10)"),
              "M:\\DOCS\\D.DOC -> ./DOCS/D.DOC\nM:\\DOCS\\SUB\\B.TXT -> ./DOCS/SUB/B.TXT\n"
              "M:\\DOCS\\SUB\\DEEP\\C.TXT -> ./DOCS/SUB/DEEP/C.TXT\n\t3 files copied, 2 up to date\n");
    EXPECT_EQ(tree(s.pc.path + "/DOCS"), tree(s.dev.m + "/DOCS"));
    // A single copy too.
    r = s.run("tavput", {"--update", "DOCS/D.DOC", "M:\\COPY\\"});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              filesize_line(3) + "\nDOCS/D.DOC -> M:\\COPY\\D.DOC\n\t1 file copied\n");
    r = s.run("tavput", {"--update", "DOCS/D.DOC", "M:\\COPY\\"});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "\t0 files copied, 1 up to date\n");
    r = s.run("tavget", {"--update", "M:\\DOCS\\D.DOC", "DOCS/"});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "\t0 files copied, 1 up to date\n");
    EXPECT_EQ(entries(s.pc.path + "/DOCS"),
              (std::vector<std::string>{"A.TXT", "D.DOC", "EMPTY", "SUB"}));   // no temporary file left
}

// A dry run links, lists and asks as a run would, says what would be
// copied, and changes nothing on either side: no file, no folder, no
// temporary file.
TEST(Tree, DryRunChangesNothing) {
    struct Case {
        const char *program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"tavget",
         {"--dry-run", "/S", "M:\\DOCS", "new"},
         "M:\\DOCS\\A.TXT -> new/A.TXT\nM:\\DOCS\\D.DOC -> new/D.DOC\nM:\\DOCS\\SUB\\B.TXT -> new/SUB/B.TXT\n"
         "M:\\DOCS\\SUB\\HS.TXT -> new/SUB/HS.TXT\nM:\\DOCS\\SUB\\DEEP\\C.TXT -> new/SUB/DEEP/C.TXT\n"
         "\t5 files would be copied\n"},
        {"tavget",
         {"--dry-run", "M:\\DOCS\\A.TXT", "pc.txt"},
         "directory: .   exists\nM:\\DOCS\\A.TXT -> pc.txt\n\t1 file would be copied\n"},
        {"tavget",
         {"--dry-run", "M:\\DOCS\\*.*", "./"},
         "M:\\DOCS\\A.TXT -> ./A.TXT\nM:\\DOCS\\D.DOC -> ./D.DOC\n\t2 files would be copied\n"},
        {"tavput",
         {"--dry-run", "/S", "tree", "M:\\DOCS\\NEW"},
         "tree/p.txt -> M:\\DOCS\\NEW\\p.txt\ntree/q/r.txt -> M:\\DOCS\\NEW\\q\\r.txt\n\t2 files would be copied\n"},
        {"tavput", {"--dry-run", "pc.txt", "M:\\DOCS\\A.TXT"}, ""},
        {"tavput",
         {"--dry-run", "pc.txt", "tree/p.txt", "M:\\DOCS"},
         "pc.txt -> M:\\DOCS\\pc.txt\ntree/p.txt -> M:\\DOCS\\p.txt\n\t2 files would be copied\n"},
    };
    Scene s;
    make_docs(s);
    mkdir((s.pc.path + "/tree").c_str(), 0755);
    mkdir((s.pc.path + "/tree/q").c_str(), 0755);
    write_file(s.pc.path + "/tree/p.txt", "p");
    write_file(s.pc.path + "/tree/q/r.txt", "r");
    write_file(s.pc.path + "/pc.txt", "pc");
    const Files device = tree(s.dev.m), pc = tree(s.pc.path);
    const std::set<std::string> device_folders = folders(s.dev.m), pc_folders = folders(s.pc.path);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const size_t before = s.requests().size();
        auto r = s.run(c.program, c.args);
        if (c.out.empty()) {
            // The device's refusal shows as a run's would.
            EXPECT_EQ(r.code, 158) << r.err;
            EXPECT_NE(r.err.find("ERROR: Access denied"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out);
        }
        EXPECT_EQ(tree(s.dev.m), device);
        EXPECT_EQ(tree(s.pc.path), pc);
        EXPECT_EQ(folders(s.dev.m), device_folders);
        EXPECT_EQ(folders(s.pc.path), pc_folders);
        const std::vector<int> all = s.requests();
        for (int code : {kOpen, kMakeDir, kWrite, kDelete, kRename, kFlags, kTime})
            EXPECT_EQ(count(std::vector<int>(all.begin() + static_cast<long>(before), all.end()), code), 0u) << code;
    }
}

// Bad input in a tree is named, the run goes on with the rest and ends with
// the first failure's status, and nothing is written outside the copy's
// root.
TEST(Tree, BadInputIsNamedAndTheRunGoesOn) {
    // Three folders of this name go beyond the 127 bytes of the device's paths.
    const std::string long_name(40, 'n');
    struct Case {
        const char *what, *program;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> said;   // parts of stderr
        Files after;                     // the side written to, below the PC folder or M/
    } cases[] = {
        {"a PC file where a folder goes",
         "tavget",
         {"/S", "M:\\DOCS", "out"},
         56,
         {said("tavget", "out/DOCS/SUB is no folder: nothing is copied into it"),
          said("tavget", "M:\\DOCS\\SUB\\B.TXT not copied"), said("tavget", "3 of 5 files not copied")},
         {{"out/DOCS/A.TXT", "a"}, {"out/DOCS/D.DOC", "dd"}, {"out/DOCS/SUB", "a file"}}},
        {"a PC folder where a file goes",
         "tavget",
         {"/S", "M:\\DOCS\\*.DOC", "out"},
         3,
         {": Could not open destination file\n", said("tavget", "M:\\DOCS\\D.DOC not copied")},
         {}},
        {"a link in the PC tree",
         "tavget",
         {"/S", "M:\\DOCS\\SUB", "out/DOCS/"},
         3,
         {said("tavget", "out/DOCS/SUB is a symbolic link: nothing is copied into it")},
         {}},
        {"a device name the PC cannot hold",
         "tavget",
         {"/S", "M:\\ODD", "out"},
         3,
         {said("tavget", "the device listed M:\\ODD\\a\\b.txt, which is no name for a file in a folder")},
         {{"out/ODD/ok.txt", "ok"}, {"out/DOCS/SUB", "a file"}}},
        {"a device file where a folder goes",
         "tavput",
         {"/S", "tree", "M:\\"},
         56,
         {said("tavput", "M:\\tree\\q is a file on the device, not a folder"),
          said("tavput", "tree/q/r.txt not copied")},
         {{"tree/p.txt", "p"}, {"tree/q", "in the way"}}},
        {"a PC name with a backslash",
         "tavput",
         {"/S", "weird", "M:\\"},
         3,
         {said("tavput", "weird/a\\b.txt: a name with \"\\\" cannot stand on the device")},
         {{"weird/ok.txt", "ok"}}},
        {"deeper than the device's paths",
         "tavput",
         {"/S", "deep", "M:\\"},
         157,
         {said("tavput", "deep/" + long_name + "/" + long_name + "/" + long_name + "/f.txt not copied")},
         {{"deep/" + long_name + "/" + long_name + "/g.txt", "g"}, {"deep/top.txt", "t"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        make_docs(s);
        mkdir((s.dev.m + "/ODD").c_str(), 0755);
        write_file(s.dev.m + "/ODD/a\\b.txt", "x");
        write_file(s.dev.m + "/ODD/ok.txt", "ok");
        mkdir((s.dev.m + "/tree").c_str(), 0755);
        write_file(s.dev.m + "/tree/q", "in the way");
        // The PC: out/DOCS/SUB is in the way as a file, or as a link to a
        // folder outside the copy.
        tavtest::TempDir outside;
        mkdir((s.pc.path + "/out").c_str(), 0755);
        mkdir((s.pc.path + "/out/DOCS").c_str(), 0755);
        if (std::string(c.what) == "a link in the PC tree")
            ASSERT_EQ(symlink(outside.path.c_str(), (s.pc.path + "/out/DOCS/SUB").c_str()), 0);
        else write_file(s.pc.path + "/out/DOCS/SUB", "a file");
        if (std::string(c.what) == "a PC folder where a file goes") {
            unlink((s.pc.path + "/out/DOCS/SUB").c_str());
            mkdir((s.pc.path + "/out/D.DOC").c_str(), 0755);
        }
        mkdir((s.pc.path + "/tree").c_str(), 0755);
        mkdir((s.pc.path + "/tree/q").c_str(), 0755);
        write_file(s.pc.path + "/tree/p.txt", "p");
        write_file(s.pc.path + "/tree/q/r.txt", "r");
        mkdir((s.pc.path + "/weird").c_str(), 0755);
        write_file(s.pc.path + "/weird/a\\b.txt", "x");
        write_file(s.pc.path + "/weird/ok.txt", "ok");
        const std::string deep = s.pc.path + "/deep/" + long_name + "/" + long_name;
        mkdir((s.pc.path + "/deep").c_str(), 0755);
        mkdir((s.pc.path + "/deep/" + long_name).c_str(), 0755);
        mkdir(deep.c_str(), 0755);
        mkdir((deep + "/" + long_name).c_str(), 0755);
        write_file(s.pc.path + "/deep/top.txt", "t");
        write_file(deep + "/g.txt", "g");
        write_file(deep + "/" + long_name + "/f.txt", "f");

        auto r = s.run(c.program, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string &part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
        // What the run wrote to: below out/ on the PC, below its folder on the device.
        const bool put = std::string(c.program) == "tavput";
        const std::string top = put ? c.args[1] + "/" : "out/";
        EXPECT_EQ(moved(tree(put ? s.dev.m : s.pc.path), top, top), c.after);
        EXPECT_TRUE(entries(outside.path).empty());
    }
}

// PC files and folders that the user may not read are named, and the rest
// of the tree goes to the device.
TEST(Tree, UnreadablePcFilesAreNamed) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run tavput as a user who may not read some files";
    Scene s;
    chmod(s.pc.path.c_str(), 0755);
    for (const char *dir : {"/t", "/t/shut", "/t/open"}) mkdir((s.pc.path + dir).c_str(), 0755);
    write_file(s.pc.path + "/t/secret.txt", "s");
    write_file(s.pc.path + "/t/open/a.txt", "a");
    write_file(s.pc.path + "/t/shut/b.txt", "b");
    for (const char *path : {"/t/open/a.txt", "/t/shut/b.txt"}) chmod((s.pc.path + path).c_str(), 0644);
    chmod((s.pc.path + "/t/secret.txt").c_str(), 0600);
    chmod((s.pc.path + "/t/shut").c_str(), 0700);
    chmod(s.dev.server->port.c_str(), 0666);   // the emulator's line, for that user too
    tavtest::RunOptions o = s.dev.options({});
    o.cwd = s.pc.path;
    auto r = tavtest::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           tavtest::bin("tavput"), "/S", "t", "M:\\"},
                          o);
    EXPECT_EQ(r.code, 58) << r.err;
    EXPECT_NE(r.err.find(said("tavput", "could not read the folder t/shut: Permission denied")), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("file not found: t/secret.txt\n" + said("tavput", "t/secret.txt not copied")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tree(s.dev.m), (Files{{"t/open/a.txt", "a"}}));
}

}   // namespace
