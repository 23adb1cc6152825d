// korvane-picture: from an input file to a PNG through korvane -f refined, vistrel and Ghostscript, by port and
// by current density; the key inside the EPS bounding box; the structure actually drawn (the PNG's pixels).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "run_korvane.h"

namespace {

using korvane_test::run_shell;
using korvane_test::ScratchDir;

std::string picture_command(const std::string& extra)
{
    return std::string("/usr/bin/python3 '" SOURCE_DIR "/scripts/korvane-picture' --korvane '") + KORVANE_BIN +
           "' --vistrel '" + VISTREL_BIN + "' --keep work --resolution 40 " + extra +
           " trace.inp > .out 2> .err";
}

}  // namespace

TEST(PictureScript, LeavesAPngWithTheStructureAndTheKeyInside)
{
    struct Case {
        const char* options;
        const char* ps;  // the EPS file it renders
        const char* why;
    };
    const Case cases[] = {
        {"", "work/vistrelfile2.ps", "shaded by port"},
        {"--currents --port 1 --freq-index 1", "work/currents.ps", "shaded by |J| at the second frequency"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::ifstream deck(SOURCE_DIR "/examples/plane_uniform.inp");
        std::stringstream text;
        text << deck.rdbuf();
        dir.write("trace.inp", text.str());
        ASSERT_EQ(run_shell(dir, picture_command(c.options)), 0) << c.why << dir.read(".err");
        EXPECT_EQ(dir.read(".err"), "") << c.why;  // Ghostscript said nothing
        ASSERT_TRUE(dir.exists("trace.png")) << c.why;

        // The key (page x 502..576, y 651..770) lies inside the bounding box.
        std::string ps = dir.read(c.ps);
        int x0, y0, x1, y1;
        auto at = ps.find("%%BoundingBox:");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(ps.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4);
        EXPECT_TRUE(x0 <= 502 && y0 <= 651 && x1 >= 576 && y1 >= 770) << c.why << ps.substr(at, 40);

        // Dark pixels: the conductors and the key are drawn, the page is not blank nor all black.
        ASSERT_EQ(run_shell(dir, "/usr/bin/python3 '" SOURCE_DIR "/tests/driver/png_check.py' trace.png > .png"),
                  0);
        int w = 0, h = 0;
        double dark = 0;
        ASSERT_EQ(std::sscanf(dir.read(".png").c_str(), "%d %d %lf", &w, &h, &dark), 3) << dir.read(".png");
        EXPECT_GT(w, 100) << c.why;
        EXPECT_GT(h, 100) << c.why;
        EXPECT_GT(dark, 0.01) << c.why;
        EXPECT_LT(dark, 0.9) << c.why;
    }
}

TEST(PictureScript, RefusesWhatItCannotDraw)
{
    struct Case {
        const char* options;
        const char* message;
        const char* why;
    };
    const Case cases[] = {
        {"--currents --freq-index 9", "korvane-picture: no frequency index 9 for port 1 (the sweep has 0 to 3)\n",
         "the sweep has four frequencies"},
        {"--currents --port 2", "korvane-picture: the solve wrote no current densities for port 2\n", "one port"},
        {"--port x", "korvane-picture: --port, --freq-index and --resolution take whole numbers\n", "not a number"},
        {"--view -k", "korvane-picture: vistrel failed (status 1):\n", "vistrel refuses its options (its own "
                                                                       "message follows)"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::ifstream deck(SOURCE_DIR "/examples/plane_uniform.inp");
        std::stringstream text;
        text << deck.rdbuf();
        dir.write("trace.inp", text.str());
        EXPECT_EQ(run_shell(dir, picture_command(c.options)), 1) << c.why;
        const std::string err = dir.read(".err");
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.message) << c.why << err;
        EXPECT_EQ(err.find("Traceback"), std::string::npos) << c.why << err;
        EXPECT_FALSE(dir.exists("trace.png")) << c.why;
    }
}
