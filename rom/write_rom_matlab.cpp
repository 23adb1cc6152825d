// The Matlab script of a reduced-order model: the state-space matrices, then the code that turns them into
// pole–residue form. The model is (1 − s·Ar)·x = Br·V, I = Crᵗ·x, so its poles are the reciprocals of the
// eigenvalues of Ar; with Ar = Sr·EVr·Sr⁻¹ the residues follow from the rows of Crᵗ·Sr·EVr⁻¹ and the columns of
// Sr⁻¹·Br.
#include <cstdio>

#include "rom.h"

namespace {

// "name = [" and `rows` rows of `cols` numbers ("%13.6lg  ", "...\n" after every fifth number of a row); every
// row but the last ends with a line end, the last with "];\n\n" (a matrix without rows is "name = [];\n\n").
void write_matrix(std::FILE* fp, const char* name, const Dense<double>& a, int rows, int cols)
{
    std::fprintf(fp, "%s = [", name);
    for (int r = 0; r < rows; ++r) {
        const std::vector<double>& row = a[static_cast<std::size_t>(r)];
        for (int c = 0; c < cols; ++c) {
            std::fprintf(fp, "%13.6lg  ", row[static_cast<std::size_t>(c)]);
            if ((c + 1) % 5 == 0)
                std::fprintf(fp, "...\n");
        }
        if (r < rows - 1)
            std::fprintf(fp, "\n");
    }
    std::fprintf(fp, "];\n\n");
}

}  // namespace

bool write_rom_matlab(std::FILE* fp, const RomModel& model)
{
    const int n = model.size, m = model.m, p = model.p;
    std::fprintf(fp, "%%%% Reduced-order model state-space representation\n");
    std::fprintf(fp, "%%%% (read into matlab)\n\n");
    if (model.Ar)
        write_matrix(fp, "Ar", *model.Ar, n, n);
    if (model.Br)
        write_matrix(fp, "Br", *model.Br, n, m);
    if (model.Cr)
        write_matrix(fp, "Cr", *model.Cr, n, p);
    if (model.Dr)
        write_matrix(fp, "Dr", *model.Dr, p, m);
    if (model.Ar && model.Br && model.Cr) {
        std::fprintf(fp, "\n%%%% Matlab code to obtain pole-residue form\n\n");
        std::fprintf(fp, "%%%% first some miscellaneous stuff\n");
        std::fprintf(fp, "[n, n2] = size(Ar);\n");
        std::fprintf(fp, "[n, m]  = size(Br);\n");
        std::fprintf(fp, "[n, p]  = size(Cr);\n");
        std::fprintf(fp, "q = n / m;\n");
        std::fprintf(fp, "Rpoles = zeros(n, 1);\n");
        std::fprintf(fp, "Rresid = zeros(n, p*m);\n");
        std::fprintf(fp, "%%%% now the poles\n");
        std::fprintf(fp, "[Sr, EVr] = eig(Ar);\n");
        std::fprintf(fp, "Rpoles = 1 ./ diag(EVr);\n");
        std::fprintf(fp, "%%%% now for the zeros\n");
        std::fprintf(fp, "mu = Cr.' * Sr * inv(sparse(EVr));\n");
        std::fprintf(fp, "nu = inv(Sr) * Br;\n");
        std::fprintf(fp, "for (ii = 1:p)   %%%%  for each row\n");
        std::fprintf(fp, "  for (jj = 1:m)  %%%% for each column\n");
        std::fprintf(fp, "     Rresid(:, (jj-1)*m + ii) = -mu(ii,:).' .* nu(:,jj);\n");
        std::fprintf(fp, "  end\n");
        std::fprintf(fp, "end\n\n\n");
    }
    return std::ferror(fp) == 0;
}
