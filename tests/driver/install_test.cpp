// `make install` into a staging directory (DESTDIR): every file in its place, the
// programs run from there, and man renders both pages without a warning.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "run_korvane.h"

using korvane_test::run_shell;
using korvane_test::ScratchDir;

TEST(Install, EveryFileInPlaceAndTheManPagesRender)
{
    ScratchDir dir;
    // The Makefile's own install recipe on this build (-o build: the build is already done and is not
    // reconfigured, whichever build type it is).
    ASSERT_EQ(run_shell(dir, "make -s -C '" SOURCE_DIR "' -o build install BUILD='" BUILD_DIR
                             "' PREFIX=/opt/kv DESTDIR=\"$PWD/stage\" > .out 2>&1"),
              0)
        << dir.read(".out");
    struct File {
        const char* path;
        bool executable;
    };
    const File files[] = {
        {"stage/opt/kv/bin/korvane", true},
        {"stage/opt/kv/bin/vistrel", true},
        {"stage/opt/kv/bin/korvane-picture", true},
        {"stage/opt/kv/share/man/man1/korvane.1", false},
        {"stage/opt/kv/share/man/man1/vistrel.1", false},
        {"stage/opt/kv/share/korvane/python/korvane_results.py", false},
    };
    for (const File& f : files) {
        struct stat st {};
        ASSERT_EQ(stat(dir.file(f.path).c_str(), &st), 0) << f.path;
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, f.executable) << f.path;
    }
    EXPECT_EQ(run_shell(dir, "stage/opt/kv/bin/korvane --version > .v && stage/opt/kv/bin/vistrel --version >> .v"),
              0);
    EXPECT_NE(dir.read(".v").find("korvane "), std::string::npos);
    EXPECT_NE(dir.read(".v").find("vistrel "), std::string::npos);
    // The picture script finds the programs installed beside it.
    EXPECT_EQ(run_shell(dir, "/usr/bin/python3 stage/opt/kv/bin/korvane-picture --help > .h"), 0);

    for (const char* page : {"korvane.1", "vistrel.1"}) {
        const std::string cmd = std::string("MANWIDTH=80 man --warnings -l stage/opt/kv/share/man/man1/") + page +
                                " > .page 2> .warn";
        ASSERT_EQ(run_shell(dir, cmd), 0) << page << dir.read(".warn");
        EXPECT_EQ(dir.read(".warn"), "") << page;
        EXPECT_NE(dir.read(".page").find("OPTIONS"), std::string::npos) << page;
        EXPECT_NE(dir.read(".page").find("FILES"), std::string::npos) << page;
    }
}
