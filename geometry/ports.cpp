// Port (.external), equivalence (.equiv) and frequency range (.freq) statements.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fatal.h"
#include "graph.h"
#include "reader_internal.h"

// Both names are resolved and reduced to their real nodes, then joined by a port pseudo segment. A
// missing word or unknown node returns before anything is created. A duplicate port name or a port
// across one node is reported but the port is still created; the result of 1 makes readGeom
// remember the error and go on reading.
int read_external(Problem& p, const std::string& line)
{
    Scanner s(line);
    std::string keyword, name1, name2, portname;
    if (!s.word(keyword)) {
        std::printf("Hey, no fair\n");
        return 1;
    }
    if (!s.word(name1)) {
        std::printf("no node name to read for .external %s\n", line.c_str());
        return 1;
    }
    Node* n1 = find_node(p, name1);
    if (n1 == nullptr) {
        std::printf("addexternal: No node read in yet named %s\n", name1.c_str());
        return 1;
    }
    // Reducing both ends first lets the pointer comparison below catch two different names that
    // already stand for one node.
    n1 = getrealnode(n1);
    if (!s.word(name2)) {
        std::printf("no node name to read for .external %s\n", line.c_str());
        return 1;
    }
    Node* n2 = find_node(p, name2);
    if (n2 == nullptr) {
        std::printf("addexternal: No node read in yet named %s\n", name2.c_str());
        return 1;
    }
    n2 = getrealnode(n2);
    // The port name is optional, so the result is not tested; an empty name skips the search for
    // duplicates.
    s.word(portname);

    int result = 0;
    if (!portname.empty()) {
        for (Port* q = p.externals; q != nullptr; q = q->next) {
            if (q->portname == portname) {
                std::fprintf(stderr,
                             "Error: Cannot name port between %s and %s as %s.\n The name is already used for port "
                             "between %s and %s\n",
                             name1.c_str(), name2.c_str(), portname.c_str(), q->name1.c_str(), q->name2.c_str());
                result = 1;
                break;
            }
        }
    }
    if (n1 == n2) {
        std::fprintf(stderr, "Error in .external: Nodes %s and %s are the same node. (.equiv'ed maybe?)\n",
                     name1.c_str(), name2.c_str());
        if (is_gp_node(n1))
            std::fprintf(stderr, "  Nodes could be coincident because of coarse ground plane.\n");
        result = 1;
    }
    PseudoSegment* source = create_pseudo_seg(p, n1, n2, PSEUDO_PORT);
    // The port takes the count before it is raised, so numbering starts at 0, while the list
    // itself runs newest first.
    Port* port = create_port(p, source, p.num_extern, name1, name2, portname);
    port->next = p.externals;
    p.externals = port;
    ++p.num_extern;
    return result;
}

// Words are first sorted into known nodes and new names, and the target is chosen only afterwards,
// so a new name may stand before any known one. With nb and nc known, ".equiv na nb nc" gives
// nodes = {nc, nb}: na becomes an alias of nc's real node and nb is made equivalent to it.
int read_equiv(Problem& p, const std::string& line)
{
    Scanner s(line);
    std::string keyword, name;
    if (!s.word(keyword)) {
        std::printf("Hey, no fair\n");
        return 1;
    }
    std::vector<Node*> nodes;          // front of the statement's list = last known name on the line
    PseudoNode* aliases = nullptr;     // pushed at the front
    while (s.word(name)) {
        Node* n = find_node(p, name);
        if (n != nullptr) {
            nodes.insert(nodes.begin(), n);
            continue;
        }
        if (name[0] != 'n')
            fatal_err("create_pn: Invalid node name %s. First letter should be 'n'\n", name.c_str());
        PseudoNode* pn = new_record(p.pseudo_node_pool, KSITE("induct"));
        pn->name = name;
        pn->next = aliases;
        aliases = pn;
    }
    if (nodes.empty())
        fatal_err("equivnodes: No real nodes in equiv statement\n");
    Node* target = getrealnode(nodes.front());
    PseudoNode* last_alias = nullptr;
    // Besides binding each alias, this walk finds the tail needed to splice the list in front of
    // p.pseudo_nodes.
    for (PseudoNode* pn = aliases; pn != nullptr; pn = pn->next) {
        pn->node = target;
        last_alias = pn;
    }
    // Starts at 1 because the target was taken from entry 0.
    for (std::size_t k = 1; k < nodes.size(); ++k)
        make_equiv(nodes[k], target);
    if (last_alias != nullptr) {
        last_alias->next = p.pseudo_nodes;
        p.pseudo_nodes = aliases;
    }
    return 0;
}

namespace {
// The longest frequency list a .freq statement may ask for.
constexpr double max_frequencies = 1e6;
}  // namespace

// The range in p is written only after every check has passed, so a rejected statement leaves the
// previous values in place.
int read_freq(Problem& p, const std::string& line)
{
    Scanner s(line);
    std::string keyword;
    s.word(keyword);
    std::optional<double> fmin, fmax, ndec;
    double v;
    while (!s.at_end()) {
        if (s.key_double("fmin", v))
            fmin = v;
        else if (s.key_double("fmax", v))
            fmax = v;
        else if (s.key_double("ndec", v)) {
            ndec = v;
            // Zero would make the division for log_step below blow up; 0.01 gives a step of 100
            // decades.
            if (v == 0) {
                std::printf("Warning: ndec == 0.  Resetting to a very small number instead (%lg)\n", 0.01);
                ndec = 0.01;
            }
        } else {
            std::printf("don't know what piece this is in freq:%s\n", s.rest());
            return 1;
        }
    }
    if (!fmin) {
        std::printf("fmin not given for frequency range\n");
        return 1;
    }
    if (!fmax) {
        std::printf("fmax not given for frequency range\n");
        return 1;
    }
    // A negative frequency or step has no meaning for the logarithmic sweep.
    if (*fmin < 0 || *fmax < 0 || (ndec && *ndec < 0)) {
        std::printf("Error: fmin, fmax and ndec must not be negative\n");
        return 1;
    }
    // ndec counts points per decade: 10 gives a step of 0.1, and leaving it out gives one point
    // per decade.
    const double log_step = ndec ? 1.0 / *ndec : 1.0;
    // The sweep runs f = fmin 10^(i log_step) while f <= 1.001 fmax: refuse a list longer than any sweep needs
    // (and a step so small that the frequency never advances) before the run starts.
    if (*fmin > 0 && *fmax >= *fmin) {
        // For fmin = 1, fmax = 1000 and a step of 1, log10(1001) is just over 3, so the count is 3
        // + 1 = 4: 1, 10, 100 and 1000.
        const double count = std::floor(std::log10(1.001 * *fmax / *fmin) / log_step) + 1;
        // The negated comparison also refuses a count that is not a number.
        if (!(count <= max_frequencies)) {
            std::printf("Error: .freq asks for %.3g frequencies, more than %.0f\n", count, max_frequencies);
            return 1;
        }
    }
    p.fmin = *fmin;
    p.fmax = *fmax;
    p.log_step = log_step;
    return 0;
}
