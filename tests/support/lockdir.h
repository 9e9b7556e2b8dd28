// The port lock files of a test process go to a folder of its own.
//
// Pseudo-terminals are numbered system-wide and a freed number is handed out
// again at once. A program still linked to a pty whose emulator has ended
// keeps its lock file LCK..N, and the next user of number N, in another test
// or another test run on the machine, would find the port busy. Tests of the
// lock files themselves name their folder with TAVLOCKDIR and are not
// affected. Header-only, so that every test program gets it without linking
// a support library's object for it.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tavtest {

// A folder of this test process's own under $TMPDIR, removed with what is in
// it when the process ends.
struct PrivateFolder {
    std::string path;
    explicit PrivateFolder(const char *prefix) {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~PrivateFolder() {
        if (!path.empty()) remove(path);
    }
    // Files left by killed children go with the folder.
    static void remove(const std::string &folder) {
        if (DIR *d = opendir(folder.c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                const std::string inside = folder + "/" + e->d_name;
                if (unlink(inside.c_str()) != 0) remove(inside);
            }
            closedir(d);
        }
        rmdir(folder.c_str());
    }
};

inline void use_private_lock_dir() {
    static PrivateFolder folder("tavlocks");
    if (!folder.path.empty()) setenv("TAVLOCKDIR", folder.path.c_str(), 0);
}

// The records a run keeps on the PC ($XDG_STATE_HOME) go to a folder of the
// test process's own, so that a test never finds another's, nor the user's.
inline void use_private_state_dir() {
    static PrivateFolder folder("tavstate");
    if (!folder.path.empty()) setenv("XDG_STATE_HOME", folder.path.c_str(), 0);
}

}   // namespace tavtest
