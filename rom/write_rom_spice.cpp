// The SPICE subcircuit of a reduced-order model (1 − s·Ar)·x = Br·V, I = Crᵗ·x.
//
// Every state x_s is the voltage of node "state<s>". Kirchhoff's current law at that node with
//   a 1-ohm resistor to ground                  (current x_s),
//   VCCS GB from the port voltages              (current Σ_i Br[s][i]·V_i into the node),
//   capacitors C_st = Ar[s][t] between states and C_s0 = −Σ_t Ar[s][t] to ground
//                                               (current −(Ar·dx/dt)_s out of the node)
// gives x − Br·V − Ar·dx/dt = 0, the model's state equation. The VCCS GC draw Σ_s Cr[s][i]·x_s into the port
// node p<i> and return it at m<i>: the port current. The capacitor network needs Ar symmetric (only its lower
// triangle is read); Ar is negative definite, so the capacitance matrix −Ar is positive definite, while single
// coupling capacitors may be negative.
#include <cstdio>
#include <string>

#include "rom.h"

bool write_rom_spice(std::FILE* fp, const RomModel& model, const std::string& title, const std::string& suffix,
                     const Problem& problem)
{
    const int n = model.size, m = model.m, p = model.p;
    if (m != p) {
        std::fprintf(stderr, "Error: Inputs and outputs assumed to be coincident. No equiv cicuited dumped\n");
        return std::ferror(fp) == 0;
    }

    std::fprintf(fp, "* Equivalent circuit for state-space model from analysis of Korvane file:\n");
    // The title is one comment line: a line end kept from the input would leave an empty line behind it.
    std::string title_line = title;
    while (!title_line.empty() && (title_line.back() == '\n' || title_line.back() == '\r'))
        title_line.pop_back();
    std::fprintf(fp, "* %s\n", title_line.c_str());
    std::fprintf(fp, "* Korvane generates  A dx/dt = x + B Vin,  Iout = C^t x + D Vin\n");
    std::fprintf(fp, "* Note that regardless of what the original system modeled (say inductance),\n"
                     "* this file will use only R's, C's, and VCCS's to represent the system\n");
    std::fprintf(fp, "* This is a %d-port model with the port nodes listed pairwise\n", m);
    std::fprintf(fp, "* Correspondence to Korvane nodes:\n");
    for (const Port* port = problem.externals; port != nullptr; port = port->next) {
        if (!port->portname.empty())
            std::fprintf(fp, "*   Port %d:  %s  to  %s, port name: %s\n", port->index, port->name1.c_str(),
                         port->name2.c_str(), port->portname.c_str());
        else
            std::fprintf(fp, "*   Port %d:  %s  to  %s\n", port->index, port->name1.c_str(), port->name2.c_str());
    }
    std::fprintf(fp, "* pn mn is a plus/minus port pair of nodes, where n is the port number\n");

    std::fprintf(fp, "\n.subckt ROMequiv%s ", suffix.c_str());
    for (int i = 0; i < m; ++i)
        std::fprintf(fp, " p%d m%d", i, i);
    std::fprintf(fp, "\n");
    std::fprintf(fp, "* The coefficient of x is the identity == 1 ohm resistors to ground.\n");

    const bool elements = n >= 1;
    if (elements)
        for (int s = 0; s < n; ++s)
            std::fprintf(fp, "RH_%d_%d state%d 0 1\n", s, s, s);
    std::fprintf(fp, "\n");

    if (model.Br) {
        std::fprintf(fp, "* The B matrix. VCCS dependent on port voltages\n");
        for (int s = 0; elements && s < n; ++s)
            for (int i = 0; i < m; ++i) {
                const double b = (*model.Br)[static_cast<std::size_t>(s)][static_cast<std::size_t>(i)];
                if (b != 0.0)
                    std::fprintf(fp, "GB_%d_%d  state%d 0 p%d m%d   %13.6lg\n", s, i, s, i, i, -b);
            }
    }
    if (model.Cr) {
        std::fprintf(fp, "* The C matrix. VCCS dependent on state variable\n");
        for (int s = 0; elements && s < n; ++s)
            for (int i = 0; i < p; ++i) {
                const double c = (*model.Cr)[static_cast<std::size_t>(s)][static_cast<std::size_t>(i)];
                if (c != 0.0)
                    std::fprintf(fp, "GC_%d_%d   p%d m%d state%d 0   %13.6lg\n", s, i, i, i, s, c);
            }
    }
    if (model.Dr) {
        std::fprintf(stderr, "D matrix not supported! (but would just be a bunch of VCCS's)\n");
        return std::ferror(fp) == 0;
    }
    if (model.Ar) {
        const Dense<double>& A = *model.Ar;
        std::fprintf(fp, "* The A matrix.  Coefficient of dx/dt.  constructed from capacitors. A = A^t\n");
        for (int s = 0; elements && s < n; ++s) {
            const std::vector<double>& row = A[static_cast<std::size_t>(s)];
            for (int t = 0; t < s; ++t)
                if (row[static_cast<std::size_t>(t)] != 0.0)
                    std::fprintf(fp, "CA_%d_%d state%d state%d  %13.6lg ic=0\n", s, t, s, t,
                                 row[static_cast<std::size_t>(t)]);
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += row[static_cast<std::size_t>(j)];
            std::fprintf(fp, "CA_%d_%d state%d 0  %13.6lg ic=0\n", s, s, s, 0.0 - sum);  // 0 − sum: no "-0"
        }
    }
    std::fprintf(fp, ".ends ROMequiv%s\n", suffix.c_str());
    return std::ferror(fp) == 0;
}
