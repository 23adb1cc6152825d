/*
 * Feeds short problem texts to the input reader and checks the status it returns, the text it
 * prints and the records it leaves in Problem. Faults the reader can step over are collected by
 * read_text as status 1 plus a message. Faults that end the process run through read_uncaptured
 * inside EXPECT_EXIT, which matches the child's own error stream. The first line of a text is the
 * title and is not parsed as a statement, so the statements under test start on the second line.
 * Reads within the test process each get a fresh Problem, because nodes, defaults and units stay
 * in it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "graph.h"
#include "read_helper.h"

namespace {

// A missing name is only a non-fatal failure, so null is still returned and a caller that
// dereferences it crashes after the message. Names are passed in lower case because the reader
// folds its input.
Node* node(Problem& p, const char* name)
{
    Node* n = find_node(p, name);
    EXPECT_NE(n, nullptr) << name;
    return n;
}

// Statements that must be rejected (the read fails at the end) with the message given, on standard output.
struct RejectCase {
    const char* why;
    // Must end in a newline, since .end is appended directly and would otherwise become part of
    // the last statement.
    const char* body;     // statements between the title and .end
    // Matched as a substring, so an entry may stop early, as the ones for the non-finite number
    // and the zero length do.
    const char* message;  // expected on standard output
};

// The rows rely on n1 at the origin and n2 at x=1, which the test puts before the body; n7, n8 and
// n9 are therefore free names. Where several things are wrong, the message fixes the order of
// checks: a bare n9 is reported for z first. For x=1..2 the number ends after "1.", so the
// complaint shows the rest from ".2" on.
const RejectCase reject_cases[] = {
    {"indented statement", " n1 x=0 y=0 z=0\n", "What is the following line? \n n1 x=0 y=0 z=0\n"},
    {"unknown first letter", "q1 x=0\n", "What is the following line? \nq1 x=0\n"},
    {"two-letter dot word is not a port", ".ex n1 n2\n", "unrecognized . command\n.ex n1 n2\n"},
    {"unknown units: the word is shown", ".units furlong\n", "unrecognizable unit name furlong\n"},
    {"a word only beginning like a unit (read as mm before)", ".units mmx\n", "unrecognizable unit name mmx\n"},
    {"units without a word", ".units\n", "couldn't read units line\n.units\n"},
    {"node without z, x and y also missing", "n9\n", "Z not given for node n9\n"},
    {"node without x", "n9 y=0 z=0\n", "X not given for node n9\n"},
    {"unknown node key", "n9 x=0 y=0 z=0 q=1\n", "don't know what piece this is in node n9: q=1\n"},
    {"malformed number", "n9 x=1..2 y=0 z=0\n", "don't know what piece this is in node n9: .2 y=0 z=0\n"},
    {"number that is not finite", "n9 x=1e999 y=0 z=0\n", "don't know what piece this is in node n9"},
    {"segment to unknown node", "e1 n1 n7 w=1 h=1\n", "No node read in yet named n7\n"},
    {"segment without h", "e1 n1 n2 w=1\n", "H not given for seg e1\n"},
    {"segment without w", "e1 n1 n2 h=1\n", "W not given for seg e1\n"},
    {"w does not match wx", "e1 n1 n2 h=1 w=1 wx=1 wy=0\n", "not all of wx wy and wz specified for seg e1\n"},
    {"ratio below one", "e1 n1 n2 h=1 w=1 rw=0.5\n", "Error: ratio of adjacent fils less than 1.0 for seg: e1\n"},
    {"zero filaments", "e1 n1 n2 h=1 w=1 nwinc=0\n", "Error: nhinc and nwinc must be at least 1 for seg: e1\n"},
    {"zero thickness", "e1 n1 n2 h=0 w=1\n", "Error: width and height must be greater than 0 for seg: e1\n"},
    {"zero length", "n3 x=0 y=0 z=0\ne1 n1 n3 h=1 w=1\n", "Error: Segment e1 has zero length"},
    {"unknown segment key", "e1 n1 n2 h=1 w=1 width=3\n", "don't know what piece this is in seg e1: width=3\n"},
    {"unknown default key", ".default q=1\n", "don't know what piece this is in default:q=1\n"},
    {"freq without fmin", ".freq fmax=10\n", "fmin not given for frequency range\n"},
    {"freq without fmax", ".freq fmin=10\n", "fmax not given for frequency range\n"},
    {"unknown freq key", ".freq fmin=1 fmax=2 step=3\n", "don't know what piece this is in freq:step=3\n"},
    {"port to unknown node", ".external n1 n8\n", "addexternal: No node read in yet named n8\n"},
};

class Reject : public testing::TestWithParam<RejectCase> {};

// Runs once per table row. The message is looked for anywhere in the output because the title is
// printed there too.
TEST_P(Reject, IsReportedAndTheReadFails)
{
    const RejectCase& c = GetParam();
    Problem p;
    std::string text = std::string("title\nn1 x=0 y=0 z=0\nn2 x=1 y=0 z=0\n") + c.body + ".end\n";
    ReadResult r = read_text(p, text);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // No row holds a valid segment statement, so any count above zero means a rejected one was
    // still stored.
    EXPECT_EQ(p.num_segs, 0) << "a rejected statement leaves no segment";
}

// Tests are numbered by row position, so a row inserted in the middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Reader, Reject, testing::ValuesIn(reject_cases));

// Three bad lines of different kinds show that the reader carries on after an error and turns it
// into status 1 only when the read ends.
TEST(Reader, EveryErroneousLineIsReportedBeforeTheReadFails)
{
    Problem p;
    ReadResult r = read_text(p, "title\nq\n n1\n.xyz\n.end\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("What is the following line? \nq\n"), std::string::npos);
    EXPECT_NE(r.out.find("What is the following line? \n n1\n"), std::string::npos);
    EXPECT_NE(r.out.find("unrecognized . command\n.xyz\n"), std::string::npos);
}

// Mixes upper and lower case, blanks around the equals sign, blank lines and a comment inside a
// continued statement. The z of NIN stands only on the "+" line, so losing the continuation would
// make the read fail with a missing z.
TEST(Reader, TitleCommentsContinuationsAndCaseFolding)
{
    Problem p;
    ReadResult r = read_text(p,
                             "* The title may look like a comment\n"
                             "NIN x=0 Y=0\n"
                             "* a comment between a statement and its continuation\n"
                             "+ z = 0\n"
                             "\n   \n"
                             "nout X = 1 y=0 z= 0\n"
                             ".EXTERNAL nin NOUT\n"
                             ".extern nout nin second\n"
                             ".end\n"
                             "this line is never read\n");
    EXPECT_EQ(r.status, 0) << r.out;
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // output begins with the title. The title keeps its own newline, and a blank line follows.
    EXPECT_EQ(r.out.rfind("Title:\n* The title may look like a comment\n\n", 0), 0u) << r.out;
    EXPECT_EQ(p.title, "* The title may look like a comment\n");
    ASSERT_EQ(p.num_nodes, 2);
    EXPECT_EQ(node(p, "nin")->z, 0.0);
    EXPECT_EQ(node(p, "nout")->x, 1.0);
    // Fatal on purpose: the checks below follow two links of the port list.
    ASSERT_EQ(p.num_extern, 2);
    // Ports run newest first; index is declaration order.
    EXPECT_EQ(p.externals->portname, "second");
    EXPECT_EQ(p.externals->index, 1);
    EXPECT_EQ(p.externals->next->index, 0);
    // A port declared without a name carries an empty string.
    EXPECT_EQ(p.externals->next->portname, "");
}

// A line longer than the 999-character read buffer is read whole: a long comment's tail was executed as a
// statement (a .freq in it changed the run), a long statement lost its tail.
TEST(Reader, LongLinesAreReadWhole)
{
    Problem p;
    std::string comment = "* " + std::string(1200, 'x') + " .freq fmin=1 fmax=2\n";
    // The first part is 10 characters and the padding 1500, which puts z=0 well beyond the
    // 999-character buffer. A cut line would lose z and fail the read.
    std::string node = "n1 x=0 y=0" + std::string(1500, ' ') + "z=0\n";
    ReadResult r = read_text(p, "title\n" + comment + node + comment + ".end\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err.find("too long"), std::string::npos) << r.err;
    // Zero is the value when no .freq was read. A .freq without ndec sets 1.0, so a single
    // executed tail would show here.
    EXPECT_EQ(p.log_step, 0.0) << "the comment's tail was read as a statement";
    ASSERT_NE(find_node(p, "n1"), nullptr);
    EXPECT_EQ(find_node(p, "n1")->z, 0.0);
}

// The text simply stops after a node. This ends the process with code 1 instead of returning a
// status, hence the uncaptured read in a child.
TEST(ReaderDeath, MissingEndIsFatal)
{
    Problem p;
    EXPECT_EXIT(read_uncaptured(p, "title\nn1 x=0 y=0 z=0\n"), testing::ExitedWithCode(1), "Unexpected end of file\n");
}

// N1 folds to n1 and so collides with the first node, although the coordinates differ.
TEST(ReaderDeath, DuplicateNodeIsFatal)
{
    Problem p;
    EXPECT_EXIT(read_uncaptured(p, "t\nn1 x=0 y=0 z=0\nN1 x=1 y=0 z=0\n.end\n"), testing::ExitedWithCode(1),
                "Node n1 already defined. Cannot redefine it\n");
}

// A .units line scales only the statements after it: n1 stays at 0.001 while later nodes use other
// factors. Conductivity is per length, so it is divided by the factor, 5.8e4 / 0.001 = 5.8e7,
// while resistivity is multiplied by it, 1.7e-5 * 0.001 = 1.7e-8, and then inverted.
TEST(Reader, UnitsAndMaterialConversion)
{
    Problem p;
    ReadResult r = read_text(p,
                             "t\n.units mm\nn1 x=1 y=0 z=0\nn2 x=11 y=0 z=0\n"
                             "e1 n1 n2 w=2 h=1 sigma=5.8e4\n"
                             "e2 n1 n2 w=2 h=1 rho=1.7e-5\n"
                             ".units mils\nn3 x=1 y=0 z=0\n"
                             ".units meters\nn4 x=1 y=0 z=0\n"
                             ".units kilometers\nn5 x=1 y=0 z=0\n"
                             ".units in\nn6 x=1 y=0 z=0\n"
                             ".units um\nn7 x=1 y=0 z=0\n"
                             ".units cm\nn8 x=1 y=0 z=0\n"
                             ".end\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("all lengths multiplied by 0.001 to convert to meters\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(node(p, "n1")->x, 0.001);
    // Segments are linked in input order, unlike ports, so the first one is e1.
    const Segment* e1 = p.segments;
    const Segment* e2 = e1->next;
    EXPECT_DOUBLE_EQ(e1->sigma, 5.8e7);
    EXPECT_DOUBLE_EQ(e2->sigma, 1.0 / (1.7e-5 * 0.001));
    // From 1 mm to 11 mm is 10 mm.
    EXPECT_DOUBLE_EQ(e1->length, 0.010);
    EXPECT_DOUBLE_EQ(e1->width, 0.002);
    EXPECT_DOUBLE_EQ(e1->area, 0.002 * 0.001);
    // Defaults when omitted: one filament each way, ratios 2.
    EXPECT_EQ(e1->nhinc, 1);
    EXPECT_EQ(e1->nwinc, 1);
    EXPECT_EQ(e1->rw, 2.0);
    EXPECT_FALSE(e1->width_dir.has_value());
    EXPECT_DOUBLE_EQ(node(p, "n3")->x, 2.54e-5);
    EXPECT_DOUBLE_EQ(node(p, "n4")->x, 1.0);
    EXPECT_DOUBLE_EQ(node(p, "n5")->x, 1000.0);
    EXPECT_DOUBLE_EQ(node(p, "n6")->x, 0.0254);
    EXPECT_DOUBLE_EQ(node(p, "n7")->x, 1e-6);
    EXPECT_DOUBLE_EQ(node(p, "n8")->x, 0.01);
    // The factor of the last .units line, cm, remains in force after the read.
    EXPECT_DOUBLE_EQ(p.units, 0.01);
}

// The unit words users write mean what they say; the prefix rule read "millimeters" as mils and "micron" as
// metres. The abbreviations keep working.
struct UnitWord {
    const char* word;
    // Factor that turns one such unit into metres.
    double metres;
};

const UnitWord unit_words[] = {
    {"mil", 2.54e-5}, {"mils", 2.54e-5}, {"in", 0.0254}, {"inch", 0.0254}, {"Inches", 0.0254},
    {"um", 1e-6}, {"micron", 1e-6}, {"microns", 1e-6}, {"micrometre", 1e-6}, {"micrometers", 1e-6},
    {"mm", 1e-3}, {"millimetre", 1e-3}, {"MILLIMETERS", 1e-3},  // folded to lower case with the line
    {"cm", 1e-2}, {"centimetres", 1e-2}, {"centimeter", 1e-2},
    {"m", 1.0}, {"metre", 1.0}, {"meters", 1.0},
    {"k", 1e3}, {"km", 1e3}, {"kilometre", 1e3}, {"kilometers", 1e3},
};

// The node sits at x=2, so for "mm" the expected value is 0.002. A rejected word stops the whole
// loop, because the fatal check leaves the test.
TEST(Reader, UnitWordsMeanWhatTheySay)
{
    for (const UnitWord& u : unit_words) {
        Problem p;
        ReadResult r = read_text(p, std::string("t\n.units ") + u.word + "\nn1 x=2 y=0 z=0\n.end\n");
        ASSERT_EQ(r.status, 0) << u.word << "\n" << r.out;
        EXPECT_DOUBLE_EQ(node(p, "n1")->x, 2 * u.metres) << u.word;
    }
}

// The default z lets n1 and n2 omit it, and the default w and h serve all three segments. The
// second .default only adds sigma: e3 still gets its width and height from the first. Sigma is 0
// for e1 with lambda alone, 5.8e7 for e2 with neither, and 1e6 for e3 once a default exists.
TEST(Reader, DefaultsSuperconductorsAndWidthDirection)
{
    Problem p;
    ReadResult r = read_text(p,
                             "t\n.default z=0 h=1 w=2 nwinc=3\nn1 x=0 y=0\nn2 x=1 y=0\n"
                             "e1 n1 n2 lambda=1e-7\n"
                             "e2 n1 n2 wx=0 wy=2 wz=0\n"
                             ".default sigma=1e6\n"
                             "e3 n1 n2 lambda=1e-7\n"
                             ".end\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const Segment* e1 = p.segments;
    const Segment* e2 = e1->next;
    const Segment* e3 = e2->next;
    EXPECT_EQ(e1->sigma, 0.0) << "lambda given and no sigma anywhere";
    EXPECT_EQ(e2->sigma, 5.8e7);
    EXPECT_EQ(e3->sigma, 1e6) << "a default sigma applies even with lambda";
    EXPECT_EQ(e1->height, 1.0);
    EXPECT_EQ(e1->nwinc, 3);
    ASSERT_TRUE(e2->width_dir.has_value());
    // The direction is stored as a unit vector: (0, 2, 0) is divided by its length 2.
    EXPECT_EQ(*e2->width_dir, (std::array<double, 3>{0, 1, 0}));
}

// Here nalias has no node of its own, so .equiv makes it another name for a real one, and later
// statements may use it as an end point. Joining n3 with itself draws a warning, while a port
// whose two ends are one node is an error.
TEST(Reader, EquivalencesAndAliases)
{
    Problem p;
    ReadResult r = read_text(p,
                             "t\nn1 x=0 y=0 z=0\nn2 x=1 y=0 z=0\nn3 x=2 y=0 z=0\n"
                             ".equiv nalias n1 n2\n"
                             "e1 nalias n3 w=1 h=1\n"
                             ".equiv n3 n3\n"
                             ".external nalias n2\n"
                             ".end\n");
    EXPECT_EQ(r.status, 1) << "the port between joined nodes is an error";
    // The target is the last known name on the line (n2); n1 joins it; the alias denotes n2.
    EXPECT_EQ(getrealnode(node(p, "n1")), node(p, "n2"));
    EXPECT_EQ(find_node(p, "nalias"), node(p, "n2"));
    // The segment starts at n2 itself, not at a separate node made for the alias.
    EXPECT_EQ(p.segments->node[0], node(p, "n2"));
    EXPECT_NE(r.err.find("Warning: Trying to equiv nodes that are already equiv'ed.\n  Nodes:  n3 and n3\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("Error in .external: Nodes nalias and n2 are the same node. (.equiv'ed maybe?)\n"),
              std::string::npos);
    EXPECT_EQ(p.num_extern, 1) << "the port is still created";
}

// In the first text neither name is a node, so there is nothing to attach an alias to. In the
// second n1 is real, but q1 cannot become a new alias because of its first letter. Each read
// happens in a child process, so p stays empty here and can serve both.
TEST(ReaderDeath, EquivErrors)
{
    Problem p;
    EXPECT_EXIT(read_uncaptured(p, "t\n.equiv na nb\n.end\n"), testing::ExitedWithCode(1),
                "equivnodes: No real nodes in equiv statement\n");
    EXPECT_EXIT(read_uncaptured(p, "t\nn1 x=0 y=0 z=0\n.equiv n1 q1\n.end\n"), testing::ExitedWithCode(1),
                "create_pn: Invalid node name q1. First letter should be 'n'\n");
}

// P1 is folded to p1 before the names are compared. The message names both pairs of nodes, the new
// one first.
TEST(Reader, PortNamesCollideWithoutRegardToCase)
{
    Problem p;
    ReadResult r = read_text(p,
                             "t\nn1 x=0 y=0 z=0\nn2 x=1 y=0 z=0\nn3 x=2 y=0 z=0\n"
                             ".external n1 n2 P1\n.external n2 n3 p1\n.end\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Cannot name port between n2 and n3 as p1.\n The name is already used for port "
                         "between n1 and n2\n"),
              std::string::npos);
}

// The stored step is 1 / ndec: 4 gives 0.25 and 2 gives 0.5, while 0 is first replaced by 0.01 and
// gives 100. The third row also puts fmax before fmin, so key order does not matter.
TEST(Reader, FrequencyStatement)
{
    struct Case {
        const char* line;
        double fmin, fmax, log_step;
    } cases[] = {
        {".freq fmin=1e3 fmax=1e6 ndec=4\n", 1e3, 1e6, 0.25},
        {".freq fmin=0 fmax=0\n", 0, 0, 1.0},          // ndec omitted: one point per decade
        {".freq fmax=2 fmin=1 ndec=0\n", 1, 2, 100.0},  // ndec 0 becomes 0.01
        {".freq fmin=1 fmax=10\n.freq fmin=5 fmax=50 ndec=2\n", 5, 50, 0.5},  // the later statement wins
    };
    for (const Case& c : cases) {
        Problem p;
        ReadResult r = read_text(p, std::string("t\n") + c.line + ".end\n");
        EXPECT_EQ(r.status, 0) << c.line;
        EXPECT_EQ(p.fmin, c.fmin) << c.line;
        EXPECT_EQ(p.fmax, c.fmax) << c.line;
        EXPECT_DOUBLE_EQ(p.log_step, c.log_step) << c.line;
    }
    // Zero ndec is only a warning on standard output; the loop above has already shown that such a
    // read returns 0.
    Problem p;
    ReadResult r = read_text(p, "t\n.freq fmin=1 fmax=2 ndec=0\n.end\n");
    EXPECT_NE(r.out.find("Warning: ndec == 0.  Resetting to a very small number instead (0.01)\n"),
              std::string::npos);
}

}  // namespace
