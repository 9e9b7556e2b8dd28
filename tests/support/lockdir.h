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

inline void use_private_lock_dir() {
    struct Folder {
        std::string path;
        Folder() {
            const char *base = getenv("TMPDIR");
            std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavlocks-XXXXXX";
            if (mkdtemp(tmpl.data())) path = tmpl;
        }
        ~Folder() {
            if (path.empty()) return;
            // Lock files left by killed children are removed with the folder.
            if (DIR *d = opendir(path.c_str())) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(path.c_str());
        }
    };
    static Folder folder;
    if (!folder.path.empty()) setenv("TAVLOCKDIR", folder.path.c_str(), 0);
}

}  // namespace tavtest
