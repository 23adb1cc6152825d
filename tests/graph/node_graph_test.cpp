/*
 * Checks the name table (hash, growth, lookup) and the joining of nodes into classes that share
 * one representative. Each test fills its own Problem through the real creation calls, then reads
 * the equiv links, the incident lists and the results of lookups. A join hands a node's incident
 * cells to its representative, so expectations about lists depend on which joins have already run.
 * The trap checks run their call in a child process and match exit code 1 and stderr, which leaves
 * the parent's graph unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph.h"

namespace {

Node* add_node(Problem& p, const std::string& name, double x = 0)
{
    Node* n = create_node(p, name, p.num_nodes, x, 0, 0, NODE_NORMAL);
    enter_node_name(p, n);
    return n;
}

// Reads the node's own list without following equiv, so a node that has been joined to another
// counts 0.
int count_cells(const Node* rep)
{
    int k = 0;
    for (const ConnectedEdge* c = rep->connected; c != nullptr; c = c->next)
        ++k;
    return k;
}

TEST(NameTable, HashIsDjb2Xor)
{
    // h = 5381; h = h*33 ^ c over "ab": (5381*33 ^ 'a')*33 ^ 'b', unsigned 32-bit.
    unsigned int h = ((5381u * 33u) ^ 'a') * 33u ^ 'b';
    // In numbers: 177573 ^ 97 = 177604, times 33 = 5860932, ^ 98 = 5860902. Two letters stay below
    // 2^32, so wrapping is not exercised here.
    EXPECT_EQ(name_hash("ab"), h);
}

std::string numbered(int k)
{
    std::string name = "n";
    name += std::to_string(k);
    return name;
}

TEST(NameTable, GrowsAfterThe192ndNameAndFindsAll)
{
    Problem p;
    for (int k = 0; k < 200; ++k) {
        add_node(p, numbered(k));
        // Integer division: 191 / 32 = 5 does not exceed the limit. After the doubling 200 / 64 =
        // 3, so no second growth follows.
        std::size_t expected = (k + 1) >= 192 ? 64u : 32u;  // 192 / 32 = 6 > 5 triggers the doubling
        ASSERT_EQ(p.names.buckets.size(), expected) << "after insertion " << k + 1;
    }
    // Names entered before the growth must still be found in the enlarged table.
    for (int k = 0; k < 200; ++k)
        ASSERT_NE(find_node(p, numbered(k)), nullptr) << k;
    EXPECT_EQ(find_node(p, "n200"), nullptr);
}

TEST(NodeGraph, JoinChainsMoveIncidentCellsToTheNewRepresentative)
{
    Problem p;
    Node* a = add_node(p, "na", 0);
    Node* b = add_node(p, "nb", 1);
    Node* c = add_node(p, "nc", 2);
    Node* d = add_node(p, "nd", 3);
    create_segment(p, "e1", a, d, 1, 1, 1, 0, 0, 1, 1, 1, 1, std::nullopt, 0, 0);
    create_segment(p, "e2", b, d, 1, 1, 1, 0, 0, 1, 1, 1, 1, std::nullopt, 1, 0);
    create_segment(p, "e3", c, d, 1, 1, 1, 0, 0, 1, 1, 1, 1, std::nullopt, 2, 0);
    make_equiv(a, b);
    make_equiv(b, c);
    EXPECT_EQ(a->equiv, b);
    EXPECT_EQ(b->equiv, c);
    EXPECT_EQ(getrealnode(a), c);
    EXPECT_EQ(count_cells(c), 3);
    EXPECT_EQ(a->connected, nullptr);
    EXPECT_EQ(b->connected, nullptr);
    // getothernode answers by representative and returns the far end as stored.
    Edge e1{EDGE_SEGMENT, p.segments};
    EXPECT_EQ(getothernode(c, e1), d);
    // From d the answer is a, the end e1 was created with, not its representative c.
    EXPECT_EQ(getothernode(d, e1), a);
}

TEST(NodeGraph, AliasDenotesItsNodeAfterAJoin)
{
    Problem p;
    Node* a = add_node(p, "na");
    Node* b = add_node(p, "nb", 1);
    PseudoNode* pn = new_record(p.pseudo_node_pool, KSITE("induct"));
    pn->name = "nalias";
    pn->node = a;
    p.pseudo_nodes = pn;
    make_equiv(a, b);
    // The lookup stops at the node the alias stores; reaching the representative takes
    // getrealnode.
    EXPECT_EQ(find_node(p, "nalias"), a);
    EXPECT_EQ(getrealnode(find_node(p, "nalias")), b);
}

TEST(NodeGraph, RemoveFromConnected)
{
    Problem p;
    Node* a = add_node(p, "na");
    Node* b = add_node(p, "nb", 1);
    Segment* s = create_segment(p, "e1", a, b, 1, 1, 1, 0, 0, 1, 1, 1, 1, std::nullopt, 0, 0);
    remove_from_connected_segs(a, s, nullptr);
    EXPECT_EQ(count_cells(a), 0);
    // Removal touches one end only, so b keeps its cell for e1.
    EXPECT_EQ(count_cells(b), 1);
    EXPECT_EXIT(remove_from_connected_segs(a, s, nullptr), testing::ExitedWithCode(1),
                "remove_from_  : No segs connected to node na\n");
    EXPECT_EXIT(remove_from_connected_segs(b, nullptr, nullptr), testing::ExitedWithCode(1),
                "remove_from_connected_segs: Either seg or pseudo_seg must by NULL\n");
}

TEST(NodeGraphDeath, InternalTraps)
{
    Problem p;
    Node* a = add_node(p, "na");
    Node* b = add_node(p, "nb", 1);
    Node* c = add_node(p, "nc", 2);
    Segment* s = create_segment(p, "e1", a, b, 1, 1, 1, 0, 0, 1, 1, 1, 1, std::nullopt, 0, 0);
    PseudoSegment* ps = create_pseudo_seg(p, a, b, PSEUDO_PORT);
    Edge seg{EDGE_SEGMENT, s};
    Edge pseudo{EDGE_PSEUDO, ps};
    // The checks with c as an outsider must precede the joins below, which make c the
    // representative of b and so of an end of e1.
    EXPECT_EXIT(getothernode(c, seg), testing::ExitedWithCode(1), "Hey, node nc isn't on seg e1\n");
    EXPECT_EXIT(getothernode(c, pseudo), testing::ExitedWithCode(1), "Hey, node nc isn't on pseudo_seg\n");
    EXPECT_EXIT(getothernode(a, Edge{1, s}), testing::ExitedWithCode(1), "Huh\\?  Unknown type of seg: 1\n");
    EXPECT_EXIT(is_gp(Edge{5, s}), testing::ExitedWithCode(1), "is_gp: Unknown type of seg: 5\n");
    EXPECT_EXIT(add_to_connected_seg(p, a, s, ps), testing::ExitedWithCode(1),
                "add_to_connected_seg: Error: seg or pseudo_seg must be NULL\n");
    // Once b points to c it is no longer a representative, so it is refused as a join target.
    make_equiv(b, c);
    EXPECT_EXIT(make_equiv(a, b), testing::ExitedWithCode(1),
                "make_equiv: Internal error: Can't equiv to a nonreal node\n");
    make_equiv(a, c);  // both ends of e1 are now one class
    EXPECT_EXIT(getothernode(c, seg), testing::ExitedWithCode(1),
                "getothernode: node1==node0, this cause infinite loop\n");
}

}  // namespace
