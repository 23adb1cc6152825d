// Port columns (-x), right-hand sides and admittance columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_builder.h"

namespace {

// Three ports on three separate loops: a, b and an unnamed one, declared in that order.
struct ThreePorts : Net {
    Port *pa, *pb, *pc;
    ThreePorts()
    {
        Port* ports[3];
        for (int k = 0; k < 3; ++k) {
            Node* x = node("nx" + std::to_string(k), 0, k, 0);
            Node* y = node("ny" + std::to_string(k), 0.01, k, 0);
            seg("s" + std::to_string(k), x, y);
            ports[k] = port(x, y, k == 0 ? "a" : k == 1 ? "b" : "");
        }
        pa = ports[0];
        pb = ports[1];
        pc = ports[2];
    }
};

struct ColumnCase {
    const char* why;
    std::vector<std::string> port_list;
    int num_cols;
    int col_a, col_b, col_c;
};

class PortColumns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(PortColumns, SelectionFollowsTheCommandLineOrder)
{
    const ColumnCase& c = GetParam();
    ThreePorts net;
    choose_port_columns(net.p, c.port_list);
    EXPECT_EQ(net.p.num_cols, c.num_cols) << c.why;
    EXPECT_EQ(net.pa->y_column, c.col_a) << c.why;
    EXPECT_EQ(net.pb->y_column, c.col_b) << c.why;
    EXPECT_EQ(net.pc->y_column, c.col_c) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Selections, PortColumns,
    ::testing::Values(ColumnCase{"no -x: every port, column = declaration index", {}, 3, 0, 1, 2},
                      ColumnCase{"-x b -x a: b first, the unnamed port unsolved", {"b", "a"}, 2, 1, 0, -1},
                      ColumnCase{"-x a only", {"a"}, 1, 0, -1, -1},
                      // A port named twice keeps the later column; the earlier one is never filled, which the
                      // driver reports as a column count mismatch at the first frequency.
                      ColumnCase{"-x a -x a", {"a", "a"}, 2, 1, -1, -1}));

// Solving each port on its own loop: Y rows follow declaration order even though ports are solved newest first.
TEST(PortSolves, AdmittanceRowsFollowDeclarationOrder)
{
    ThreePorts net;
    net.build();
    Problem& p = net.p;
    ASSERT_EQ(p.num_mesh, 3);
    const cx z[3] = {{1.0, 0.5}, {2.0, 0.0}, {0.25, -1.0}};  // impedance of each port's own loop, by port index
    p.Y = PellAlloc<cx>(3, 3, KSITE("test"));
    for (Port* port = p.externals; port != nullptr; port = port->next) {
        std::vector<cx> b(3), x(3);
        set_port_rhs(*port, b);
        // The loops are uncoupled: mesh m's current is b[m] / (impedance of its port's loop).
        for (Port* q = p.externals; q != nullptr; q = q->next)
            for (PortMesh* pm = q->meshes; pm != nullptr; pm = pm->next)
                x[pm->mesh] = b[pm->mesh] / z[q->index];
        store_y_column(p, *port, x);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(std::abs(p.Y[r][c] - (r == c ? 1.0 / z[r] : cx{})), 0.0, 1e-15) << r << "," << c;
}

// A port that no loop passes through gets an all-zero right-hand side and a zero column.
TEST(PortSolves, PortOutsideEveryLoopGivesZeroRhsAndColumn)
{
    Net net;
    Node* a = net.node("na", 0, 0, 0);
    Node* b = net.node("nb", 0.01, 0, 0);
    Node* c = net.node("nc", 0.02, 0, 0);
    net.seg("s1", a, b);
    net.seg("s2", b, a);
    Port* dangling = net.port(b, c, "p");  // c hangs on the port alone: the source is a tree branch
    net.build();
    Problem& p = net.p;
    EXPECT_EQ(dangling->meshes, nullptr);
    std::vector<cx> rhs(static_cast<std::size_t>(p.num_mesh), cx{9, 9});
    set_port_rhs(*dangling, rhs);
    for (cx v : rhs)
        EXPECT_EQ(v, cx{});
    p.Y = PellAlloc<cx>(1, 1, KSITE("test"));
    p.Y[0][0] = cx{5, 5};
    store_y_column(p, *dangling, std::vector<cx>(static_cast<std::size_t>(p.num_mesh), cx{1, 1}));
    EXPECT_EQ(p.Y[0][0], cx{});
}

}  // namespace
