// Node name table, equivalence classes and incident lists.
#include <cstdio>

#include "fatal.h"
#include "graph.h"

// Finds nodes by name, merges nodes into equivalence classes and keeps the branches that meet at
// each class. Names go through a chained hash table that doubles as it fills. A class is a chain
// of `equiv` links ending at a node that points to itself, its representative, and the incident
// list hangs on that node. Adding, removing and crossing branches therefore go through getrealnode
// first, while list cells and branch ends keep the node they were given.
unsigned int name_hash(const std::string& name)
{
    unsigned int h = 5381;
    // Unsigned bytes keep the hash independent of whether plain char is signed. Example: "a" gives
    // (5381 * 33) ^ 97 = 177604, which lands in bucket 4 of 32.
    for (unsigned char c : name)
        h = (h * 33u) ^ c;
    return h;
}

namespace {
constexpr std::size_t initial_buckets = 32;
constexpr int max_load = 5;

// Relinks the existing entries into a new bucket array without allocating any. `size` must be a
// power of two, since the mask `size - 1` stands in for a modulo; 32 and its doublings keep to
// that.
void rebuild(NameTable& t, std::size_t size)
{
    std::vector<NameEntry*> fresh(size, nullptr);
    for (NameEntry* head : t.buckets) {
        for (NameEntry* e = head; e != nullptr;) {
            // Saved first, because e->next is overwritten when the entry joins its new chain.
            NameEntry* following = e->next;
            auto b = name_hash(e->node->name) & (size - 1);
            e->next = fresh[b];
            fresh[b] = e;
            e = following;
        }
    }
    t.buckets.swap(fresh);
}
}  // namespace

void enter_node_name(Problem& p, Node* node)
{
    NameTable& t = p.names;
    if (t.buckets.empty())
        t.buckets.assign(initial_buckets, nullptr);
    auto b = name_hash(node->name) & (t.buckets.size() - 1);
    // The first node entered under a name keeps it; a later one with the same name is dropped
    // silently.
    for (NameEntry* e = t.buckets[b]; e != nullptr; e = e->next)
        if (e->node->name == node->name)
            return;
    NameEntry& entry = t.pool.emplace_back();
    entry.node = node;
    entry.next = t.buckets[b];
    // Buckets hold raw addresses of pool entries, so the pool must not move them as it grows.
    t.buckets[b] = &entry;
    ++t.entries;
    // The division is integral, so 32 buckets grow only at the 192nd entry (192 / 32 = 6 > 5).
    if (static_cast<std::size_t>(t.entries) / t.buckets.size() > static_cast<std::size_t>(max_load))
        rebuild(t, t.buckets.size() * 2);
}

Node* find_node(const Problem& p, const std::string& name)
{
    const NameTable& t = p.names;
    if (!t.buckets.empty()) {
        auto b = name_hash(name) & (t.buckets.size() - 1);
        for (NameEntry* e = t.buckets[b]; e != nullptr; e = e->next)
            if (e->node->name == name)
                return e->node;
    }
    // Pseudo nodes are searched last, so a table entry of the same name wins. The result is the
    // node as named, not its representative.
    for (PseudoNode* pn = p.pseudo_nodes; pn != nullptr; pn = pn->next)
        if (pn->name == name)
            return pn->node;
    return nullptr;
}

// Relies on each chain ending in a self-link; a cycle would loop forever.
Node* getrealnode(Node* node)
{
    while (node->equiv != node)
        node = node->equiv;
    return node;
}

void make_equiv(Node* node, Node* target)
{
    if (target->equiv != target)
        fatal_err("make_equiv: Internal error: Can't equiv to a nonreal node\n");
    // The whole class of `node` moves, not just the node. With A -> B, make_equiv(A, C) sets B's
    // link and gives A -> B -> C. Both ends being distinct representatives, no cycle can form.
    Node* rep = getrealnode(node);
    if (rep == target) {
        std::fprintf(stderr, "Warning: Trying to equiv nodes that are already equiv'ed.\n");
        std::fprintf(stderr, "  Nodes:  %s and %s\n", node->name.c_str(), target->name.c_str());
        if (is_gp_node(node) || is_gp_node(target))
            std::fprintf(stderr, "  Maybe ground plane is not fine enough (two nodes in same place)\n");
        return;
    }
    // The incident list must follow the representative: it is appended behind target's own cells,
    // and the old head is cleared so that only one list remains per class.
    if (rep->connected != nullptr) {
        ConnectedEdge** tail = &target->connected;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = rep->connected;
        rep->connected = nullptr;
    }
    rep->equiv = target;
}

void add_to_connected_seg(Problem& p, Node* node, Segment* seg, PseudoSegment* pseudo_seg)
{
    if (seg != nullptr && pseudo_seg != nullptr)
        fatal_err("add_to_connected_seg: Error: seg or pseudo_seg must be NULL\n");
    Node* rep = getrealnode(node);
    ConnectedEdge& cell = p.connected_pool.emplace_back();
    if (seg != nullptr)
        cell.edge = Edge{EDGE_SEGMENT, seg};
    else
        cell.edge = Edge{EDGE_PSEUDO, pseudo_seg};
    // Keeps the node as passed, not the representative, so removal can still match this cell after
    // later merges.
    cell.node = node;
    cell.next = rep->connected;
    rep->connected = &cell;
}

void remove_from_connected_segs(Node* node, Segment* seg, PseudoSegment* pseudo_seg)
{
    if (seg == nullptr && pseudo_seg == nullptr)
        fatal_err("remove_from_connected_segs: Either seg or pseudo_seg must by NULL\n");
    void* branch = seg != nullptr ? static_cast<void*>(seg) : static_cast<void*>(pseudo_seg);
    Node* rep = getrealnode(node);
    if (rep->connected == nullptr)
        fatal_err("remove_from_  : No segs connected to node %s\n", rep->name.c_str());
    // Walking by the address of the link lets the first cell be unlinked like any other.
    ConnectedEdge** link = &rep->connected;
    while (*link != nullptr && !((*link)->edge.ptr == branch && (*link)->node == node))
        link = &(*link)->next;
    if (*link == nullptr)
        fatal_err("remove_from_  : Couldn't remove seg from node %s\n", rep->name.c_str());
    *link = (*link)->next;
    // A branch may appear once per node. One with both ends in the same class has two cells, told
    // apart by their node, and passes this check.
    for (ConnectedEdge* c = rep->connected; c != nullptr; c = c->next)
        if (c->edge.ptr == branch && c->node == node)
            fatal_err("remove_from_ :What?  This seg is in node %s twice\n", rep->name.c_str());
}

namespace {
// The far end of a branch with end nodes `ends`; nullptr when `node` is on neither end's class. A branch whose
// two ends are one class is fatal with `degenerate` (the message of the branch kind).
Node* other_end(Node* node, const std::array<Node*, 2>& ends, const char* degenerate)
{
    // Direct matches skip the chain walks, so the class comparison runs only for a node that is
    // neither end itself.
    if (node == ends[0])
        return ends[1];
    if (node == ends[1])
        return ends[0];
    Node* r0 = getrealnode(ends[0]);
    Node* r1 = getrealnode(ends[1]);
    if (r0 == r1)
        fatal_err("%s", degenerate);
    Node* r = getrealnode(node);
    if (r == r0)
        return ends[1];
    if (r == r1)
        return ends[0];
    return nullptr;
}
}  // namespace

// Returns the far end as the branch stores it; pass it to getrealnode before comparing classes.
Node* getothernode(Node* node, const Edge& edge)
{
    if (edge.kind == EDGE_SEGMENT) {
        Segment* s = edge.seg();
        Node* other = other_end(node, s->node, "getothernode: node1==node0, this cause infinite loop\n");
        if (other == nullptr)
            fatal_err("Hey, node %s isn't on seg %s\n", node->name.c_str(), s->name.c_str());
        return other;
    }
    if (edge.kind == EDGE_PSEUDO) {
        Node* other = other_end(node, edge.pseudo()->node,
                                "getothernode: node1==node0, this would cause an infinite loop\n");
        if (other == nullptr)
            fatal_err("Hey, node %s isn't on pseudo_seg\n", node->name.c_str());
        return other;
    }
    fatal_err("Huh?  Unknown type of seg: %d\n", edge.kind);
}

// The kind is tested before seg() is used, as a pseudo branch has no segment type to read.
bool is_gp(const Edge& edge)
{
    if (edge.kind == EDGE_SEGMENT)
        return edge.seg()->type == 1;
    if (edge.kind == EDGE_PSEUDO)
        return false;
    fatal_err("is_gp: Unknown type of seg: %d\n", edge.kind);
}
