// The built-in space-group table and the symmetry matrices of the Laue and point groups.
#include "meridant/symmetry/space_groups.hpp"

#include "common/fixed_input.hpp"

namespace meridant {
namespace {

// number, name, point-group index and name, Laue index and name, crystal system; in the
// table's own order (numbers 1 to 230 with the other settings after their relatives).
constexpr std::array<SpaceGroupRow, kSpaceGroupRows> kRows = {{
    {1, "P1", 1, "PG1", 1, "1bar", "TRICLINIC"},
    {2, "P-1", 2, "PG1bar", 1, "1bar", "TRICLINIC"},
    {3, "P2", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {4, "P21", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {3004, "I21", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {1004, "P1121", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {2005, "A2", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {5, "C2", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {1005, "C21", 3, "PG2", 2, "2/m", "MONOCLINIC"},
    {6, "Pm", 4, "PGm", 2, "2/m", "MONOCLINIC"},
    {7, "Pc", 4, "PGm", 2, "2/m", "MONOCLINIC"},
    {8, "Cm", 4, "PGm", 2, "2/m", "MONOCLINIC"},
    {9, "Cc", 4, "PGm", 2, "2/m", "MONOCLINIC"},
    {10, "P2/m", 5, "PG2/m", 2, "2/m", "MONOCLINIC"},
    {11, "P21/m", 5, "PG2/m", 2, "2/m", "MONOCLINIC"},
    {12, "C2/m", 5, "PG2/m", 2, "2/m", "MONOCLINIC"},
    {13, "P2/c", 5, "PG2/m", 2, "2/m", "MONOCLINIC"},
    {14, "P21/c", 5, "PG2/m", 2, "2/m", "MONOCLINIC"},
    {15, "C2/c", 5, "PG2/m", 2, "2/m", "MONOCLINIC"},
    {16, "P222", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {17, "P2221", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {18, "P21212", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {1018, "P21212a", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {19, "P212121", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {20, "C2221", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {1020, "C2221a", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {21, "C222", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {1021, "C222a", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {22, "F222", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {1022, "F222a", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {23, "I222", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {1023, "I222a", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {24, "I212121", 6, "PG222", 7, "mmm", "ORTHORHOMBIC"},
    {25, "Pmm2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {26, "Pmc21", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {27, "Pcc2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {28, "Pma2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {29, "Pca21", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {30, "Pnc2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {31, "Pmn21", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {32, "Pba2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {33, "Pna21", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {34, "Pnn2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {35, "Cmm2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {36, "Cmc21", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {37, "Ccc2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {38, "Amm2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {39, "Abm2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {40, "Ama2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {41, "Aba2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {42, "Fmm2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {43, "Fdd2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {44, "Imm2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {45, "Iba2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {46, "Ima2", 7, "PGmm2", 7, "mmm", "ORTHORHOMBIC"},
    {47, "Pmmm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {48, "Pnnn", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {49, "Pccm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {50, "Pban", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {51, "Pmma", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {52, "Pnna", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {53, "Pmna", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {54, "Pcca", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {55, "Pbam", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {56, "Pccn", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {57, "Pbcm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {58, "Pnnm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {59, "Pmmn", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {1059, "Pmmn2", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {60, "Pbcn", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {61, "Pbca", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {62, "Pnma", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {63, "Cmcm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {64, "Cmca", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {65, "Cmmm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {66, "Cccm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {67, "Cmma", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {68, "Ccca", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {69, "Fmmm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {70, "Fddd", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {71, "Immm", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {72, "Ibam", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {73, "Ibca", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {74, "Imma", 8, "PGmmm", 7, "mmm", "ORTHORHOMBIC"},
    {75, "P4", 9, "PG4", 3, "4/m", "TETRAGONAL"},
    {76, "P41", 9, "PG4", 3, "4/m", "TETRAGONAL"},
    {77, "P42", 9, "PG4", 3, "4/m", "TETRAGONAL"},
    {78, "P43", 9, "PG4", 3, "4/m", "TETRAGONAL"},
    {79, "I4", 9, "PG4", 3, "4/m", "TETRAGONAL"},
    {80, "I41", 9, "PG4", 3, "4/m", "TETRAGONAL"},
    {81, "P-4", 10, "PG4bar", 3, "4/m", "TETRAGONAL"},
    {82, "I-4", 10, "PG4bar", 3, "4/m", "TETRAGONAL"},
    {83, "P4/m", 11, "PG4/m", 3, "4/m", "TETRAGONAL"},
    {84, "P42/m", 11, "PG4/m", 3, "4/m", "TETRAGONAL"},
    {85, "P4/n", 11, "PG4/m", 3, "4/m", "TETRAGONAL"},
    {86, "P42/n", 11, "PG4/m", 3, "4/m", "TETRAGONAL"},
    {87, "I4/m", 11, "PG4/m", 3, "4/m", "TETRAGONAL"},
    {88, "I41/a", 11, "PG4/m", 3, "4/m", "TETRAGONAL"},
    {89, "P422", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {90, "P4212", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {91, "P4122", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {92, "P41212", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {93, "P4222", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {94, "P42212", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {1094, "P42212a", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {95, "P4322", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {96, "P43212", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {97, "I422", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {98, "I4122", 12, "PG422", 8, "4/mmm", "TETRAGONAL"},
    {99, "P4mm", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {100, "P4bm", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {101, "P42cm", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {102, "P42nm", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {103, "P4cc", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {104, "P4nc", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {105, "P42mc", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {106, "P42bc", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {107, "I4mm", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {108, "I4cm", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {109, "I41md", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {110, "I41cd", 13, "PG4mm", 8, "4/mmm", "TETRAGONAL"},
    {111, "P-42m", 14, "PG4bar2m", 8, "4/mmm", "TETRAGONAL"},
    {112, "P-42c", 14, "PG4bar2m", 8, "4/mmm", "TETRAGONAL"},
    {113, "P-421m", 14, "PG4bar2m", 8, "4/mmm", "TETRAGONAL"},
    {114, "P-421c", 14, "PG4bar2m", 8, "4/mmm", "TETRAGONAL"},
    {115, "P-4m2", 114, "PG4barm2", 8, "4/mmm", "TETRAGONAL"},
    {116, "P-4c2", 114, "PG4barm2", 8, "4/mmm", "TETRAGONAL"},
    {117, "P-4b2", 114, "PG4barm2", 8, "4/mmm", "TETRAGONAL"},
    {118, "P-4n2", 114, "PG4barm2", 8, "4/mmm", "TETRAGONAL"},
    {119, "I-4m2", 114, "PG4barm2", 8, "4/mmm", "TETRAGONAL"},
    {120, "I-4c2", 114, "PG4barm2", 8, "4/mmm", "TETRAGONAL"},
    {121, "I-42m", 14, "PG4bar2m", 8, "4/mmm", "TETRAGONAL"},
    {122, "I-42d", 14, "PG4bar2m", 8, "4/mmm", "TETRAGONAL"},
    {123, "P4/mmm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {124, "P4/mcc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {125, "P4/nbm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {126, "P4/nnc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {127, "P4/mbm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {128, "P4/mnc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {129, "P4/nmm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {130, "P4/ncc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {131, "P42/mmc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {132, "P42/mcm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {133, "P42/nbc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {134, "P42/nnm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {135, "P42/mbc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {136, "P42/mnm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {137, "P42/nmc", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {138, "P42/ncm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {139, "I4/mmm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {140, "I4/mcm", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {141, "I41/amd", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {142, "I41/acd", 15, "PG4/mmm", 8, "4/mmm", "TETRAGONAL"},
    {143, "P3", 16, "PG3", 4, "3bar", "TRIGONAL"},
    {144, "P31", 16, "PG3", 4, "3bar", "TRIGONAL"},
    {145, "P32", 16, "PG3", 4, "3bar", "TRIGONAL"},
    {146, "R3 hexa", 16, "PG3", 4, "3bar", "TRIGONAL"},
    {147, "P-3", 17, "PG3bar", 4, "3bar", "TRIGONAL"},
    {148, "R-3", 17, "PG3bar", 4, "3bar", "TRIGONAL"},
    {149, "P312", 118, "PG312", 14, "3barm", "TRIGONAL"},
    {150, "P321", 18, "PG321", 9, "3barm", "TRIGONAL"},
    {151, "P3112", 118, "PG312", 14, "3barm", "TRIGONAL"},
    {152, "P3121", 18, "PG321", 9, "3barm", "TRIGONAL"},
    {153, "P3212", 118, "PG312", 14, "3barm", "TRIGONAL"},
    {154, "P3221", 18, "PG321", 9, "3barm", "TRIGONAL"},
    {155, "R32 hexa", 18, "PG321", 9, "3barm", "TRIGONAL"},
    {156, "P3m1", 19, "PG3m1", 9, "3barm", "TRIGONAL"},
    {157, "P31m", 119, "PG31m", 14, "3barm", "TRIGONAL"},
    {158, "P3c1", 19, "PG3m1", 9, "3barm", "TRIGONAL"},
    {159, "P31c", 119, "PG31m", 14, "3barm", "TRIGONAL"},
    {160, "R3m hexa", 19, "PG3m1", 9, "3barm", "TRIGONAL"},
    {161, "R3c hexa", 19, "PG3m1", 9, "3barm", "TRIGONAL"},
    {162, "P-31m", 120, "PG3bar1m", 14, "3barm", "TRIGONAL"},
    {163, "P-31c", 120, "PG3bar1m", 14, "3barm", "TRIGONAL"},
    {164, "P-3m1", 20, "PG3barm1", 9, "3barm", "TRIGONAL"},
    {165, "P-3c1", 20, "PG3barm1", 9, "3barm", "TRIGONAL"},
    {166, "R-3m", 20, "PG3barm1", 9, "3barm", "TRIGONAL"},
    {167, "R-3c", 20, "PG3barm1", 9, "3barm", "TRIGONAL"},
    {168, "P6", 21, "PG6", 5, "6/m", "HEXAGONAL"},
    {169, "P61", 21, "PG6", 5, "6/m", "HEXAGONAL"},
    {170, "P65", 21, "PG6", 5, "6/m", "HEXAGONAL"},
    {171, "P62", 21, "PG6", 5, "6/m", "HEXAGONAL"},
    {172, "P64", 21, "PG6", 5, "6/m", "HEXAGONAL"},
    {173, "P63", 21, "PG6", 5, "6/m", "HEXAGONAL"},
    {174, "P-6", 22, "PG6bar", 5, "6/m", "HEXAGONAL"},
    {175, "P6/m", 23, "PG6/m", 5, "6/m", "HEXAGONAL"},
    {176, "P63/m", 23, "PG6/m", 5, "6/m", "HEXAGONAL"},
    {177, "P622", 24, "PG622", 10, "6/mmm", "HEXAGONAL"},
    {178, "P6122", 24, "PG622", 10, "6/mmm", "HEXAGONAL"},
    {179, "P6522", 24, "PG622", 10, "6/mmm", "HEXAGONAL"},
    {180, "P6222", 24, "PG622", 10, "6/mmm", "HEXAGONAL"},
    {181, "P6422", 24, "PG622", 10, "6/mmm", "HEXAGONAL"},
    {182, "P6322", 24, "PG622", 10, "6/mmm", "HEXAGONAL"},
    {183, "P6mm", 25, "PG6mm", 10, "6/mmm", "HEXAGONAL"},
    {184, "P6cc", 25, "PG6mm", 10, "6/mmm", "HEXAGONAL"},
    {185, "P63cm", 25, "PG6mm", 10, "6/mmm", "HEXAGONAL"},
    {186, "P63mc", 25, "PG6mm", 10, "6/mmm", "HEXAGONAL"},
    {187, "P-6m2", 26, "PG6barm2", 10, "6/mmm", "HEXAGONAL"},
    {188, "P-6c2", 26, "PG6barm2", 10, "6/mmm", "HEXAGONAL"},
    {189, "P-62m", 126, "PG6bar2m", 13, "6/mmm A", "HEXAGONAL"},
    {190, "P-62c", 126, "PG6bar2m", 13, "6/mmm A", "HEXAGONAL"},
    {191, "P6/mmm", 27, "PG6/mmm", 10, "6/mmm", "HEXAGONAL"},
    {192, "P6/mcc", 27, "PG6/mmm", 10, "6/mmm", "HEXAGONAL"},
    {193, "P63/mcm", 27, "PG6/mmm", 10, "6/mmm", "HEXAGONAL"},
    {194, "P63/mmc", 27, "PG6/mmm", 10, "6/mmm", "HEXAGONAL"},
    {195, "P23", 28, "PG23", 6, "m3", "CUBIC"},
    {196, "F23", 28, "PG23", 6, "m3", "CUBIC"},
    {197, "I23", 28, "PG23", 6, "m3", "CUBIC"},
    {1197, "I23a", 28, "PG23", 6, "m3", "CUBIC"},
    {198, "P213", 28, "PG23", 6, "m3", "CUBIC"},
    {199, "I213", 28, "PG23", 6, "m3", "CUBIC"},
    {200, "Pm-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {201, "Pn-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {202, "Fm-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {203, "Fd-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {204, "Im-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {205, "Pa-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {206, "Ia-3", 29, "PGm3bar", 6, "m3", "CUBIC"},
    {207, "P432", 30, "PG432", 11, "m3m", "CUBIC"},
    {208, "P4232", 30, "PG432", 11, "m3m", "CUBIC"},
    {209, "F432", 30, "PG432", 11, "m3m", "CUBIC"},
    {210, "F4132", 30, "PG432", 11, "m3m", "CUBIC"},
    {211, "I432", 30, "PG432", 11, "m3m", "CUBIC"},
    {212, "P4332", 30, "PG432", 11, "m3m", "CUBIC"},
    {213, "P4132", 30, "PG432", 11, "m3m", "CUBIC"},
    {214, "I4132", 30, "PG432", 11, "m3m", "CUBIC"},
    {215, "P-43m", 31, "PG4bar3m", 11, "m3m", "CUBIC"},
    {216, "F-43m", 31, "PG4bar3m", 11, "m3m", "CUBIC"},
    {217, "I-43m", 31, "PG4bar3m", 11, "m3m", "CUBIC"},
    {218, "P-43n", 31, "PG4bar3m", 11, "m3m", "CUBIC"},
    {219, "F-43c", 31, "PG4bar3m", 11, "m3m", "CUBIC"},
    {220, "I-43d", 31, "PG4bar3m", 11, "m3m", "CUBIC"},
    {221, "Pm-3m", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {222, "Pn-3n", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {223, "Pm-3n", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {224, "Pn-3m", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {225, "Fm-3m", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {226, "Fm-3c", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {227, "Fd-3m", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {228, "Fd-3c", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {229, "Im-3m", 32, "PGm3barm", 11, "m3m", "CUBIC"},
    {230, "Ia-3d", 32, "PGm3barm", 11, "m3m", "CUBIC"},
}};

// The 63 distinct index matrices, S1 .. S63, row by row.
using MatrixRows = std::array<std::array<int, 3>, 3>;
// Each entry holds the three rows of one integer index matrix; the number n used in the group
// lists picks kMatrices[n - 1]. The identity is not among them: the group lists leave it out, and
// the simulation puts SymmetryMatrix::identity() in front of the matrices it gets from
// symmetry_matrices.
constexpr std::array<MatrixRows, 63> kMatrices = {{
    {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}},  // S1
    {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},     // S2
    {{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}},  // S3
    {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},     // S4
    {{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}},  // S5
    {{{-1, -1, 0}, {1, 0, 0}, {0, 0, 1}}},   // S6
    {{{-1, 0, 0}, {1, 1, 0}, {0, 0, -1}}},   // S7
    {{{0, 1, 0}, {-1, -1, 0}, {0, 0, 1}}},   // S8
    {{{1, 1, 0}, {0, -1, 0}, {0, 0, -1}}},   // S9
    {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},   // S10
    {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},    // S11
    {{{0, -1, 0}, {1, 1, 0}, {0, 0, 1}}},    // S12
    {{{-1, -1, 0}, {0, 1, 0}, {0, 0, -1}}},  // S13
    {{{1, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},    // S14
    {{{1, 0, 0}, {-1, -1, 0}, {0, 0, -1}}},  // S15
    {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},    // S16
    {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}},    // S17
    {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},    // S18
    {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},   // S19
    {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},   // S20
    {{{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}},   // S21
    {{{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}},   // S22
    {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}},   // S23
    {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},    // S24
    {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},    // S25
    {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},    // S26
    {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},    // S27
    {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},    // S28
    {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},   // S29
    {{{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}},   // S30
    {{{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}},   // S31
    {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},  // S32
    {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},    // S33
    {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},    // S34
    {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},    // S35
    {{{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}}},  // S36
    {{{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}}},    // S37
    {{{0, 1, 0}, {0, 0, -1}, {1, 0, 0}}},    // S38
    {{{0, -1, 0}, {0, 0, 1}, {1, 0, 0}}},    // S39
    {{{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}}},  // S40
    {{{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}},    // S41
    {{{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}},    // S42
    {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}},    // S43
    {{{0, -1, 0}, {-1, 0, 0}, {0, 0, 1}}},   // S44
    {{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},     // S45
    {{{0, 1, 0}, {-1, 0, 0}, {0, 0, -1}}},   // S46
    {{{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}},   // S47
    {{{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},   // S48
    {{{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}},   // S49
    {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},     // S50
    {{{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},   // S51
    {{{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}}},   // S52
    {{{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}}},   // S53
    {{{0, 0, -1}, {0, -1, 0}, {1, 0, 0}}},   // S54
    {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}},     // S55
    {{{0, -1, 0}, {1, 1, 0}, {0, 0, -1}}},   // S56
    {{{1, 1, 0}, {-1, 0, 0}, {0, 0, -1}}},   // S57
    {{{-1, -1, 0}, {1, 0, 0}, {0, 0, -1}}},  // S58
    {{{0, 1, 0}, {-1, -1, 0}, {0, 0, -1}}},  // S59
    {{{-1, 0, 0}, {1, 1, 0}, {0, 0, 1}}},    // S60
    {{{1, 1, 0}, {0, -1, 0}, {0, 0, 1}}},    // S61
    {{{1, 0, 0}, {-1, -1, 0}, {0, 0, 1}}},   // S62
    {{{-1, -1, 0}, {0, 1, 0}, {0, 0, 1}}},   // S63
}};

// A group's matrices besides the identity, as numbers n of the matrices Sn, in the order
// the program holds and prints them.
struct GroupMatrices {
  // The number that a space-group row's laue_index or point_group_index refers to, and that
  // symmetry_matrices compares with the symmetry index. It is not the entry's position: the Laue
  // list skips 12, and the point-group list jumps from 32 to 114, so a group is found by scanning.
  int index;
  // Not read in this file; it repeats the group name that the rows of kRows carry.
  std::string_view name;
  // Numbers 1 to 63 into kMatrices, in the order symmetry_matrices returns them. An empty list, as
  // for 1bar or PG1, gives no matrices, so the identity alone is the group.
  std::vector<int> matrices;
};

// Used when anomalous is false. The lists need not hold the inversion: for example, 2/m has only
// S19, while PG2/m also has S32, because unique_index folds each Friedel mate to friedel_canonical
// when Bijvoet pairs are merged. There are two entries named 3barm, indices 9 and 14, with
// different matrices: rows such as P321 refer to 9, and rows such as P312 refer to 14.
const std::array<GroupMatrices, 13> kLaueGroups = {{
    {1, "1bar", {}},
    {2, "2/m", {19}},
    {3, "4/m", {16, 10, 26}},
    {4, "3bar", {8, 6}},
    {5, "6/m", {6, 8, 10, 14, 12}},
    {6, "m3", {2, 4, 10, 22, 23, 19, 20, 21, 29, 30, 31}},
    {7, "mmm", {10, 19, 29}},
    {8, "4/mmm", {1, 16, 19, 10, 11, 26, 29}},
    {9, "3barm", {11, 6, 15, 8, 13}},
    {10, "6/mmm", {11, 6, 15, 8, 13, 10, 1, 14, 7, 12, 9}},
    {11, "m3m", {2, 4, 1, 5, 3, 16, 17, 18, 19, 20, 21, 10, 22, 23, 11, 24, 25, 26, 27, 28, 29, 30, 31}},
    {13, "6/mmm A", {10, 11, 1, 8, 12, 13, 9, 6, 14, 15, 7}},
    {14, "3barm", {1, 6, 7, 8, 9}},
}};
// Used when anomalous is true, so each list must hold the whole point group besides the identity,
// with no Friedel folding. Indices above 100 are the other orientations of a group; for example,
// P-4m2 refers to 114, whose matrices differ from those of 14, which P-42m refers to.
const std::array<GroupMatrices, 37> kPointGroups = {{
    {1, "PG1", {}},
    {2, "PG1bar", {32}},
    {3, "PG2", {19}},
    {4, "PGm", {34}},
    {5, "PG2/m", {34, 19, 32}},
    {6, "PG222", {10, 19, 29}},
    {7, "PGmm2", {10, 34, 35}},
    {8, "PGmmm", {10, 19, 29, 32, 33, 34, 35}},
    {9, "PG4", {10, 26, 16}},
    {10, "PG4bar", {10, 47, 46}},
    {11, "PG4/m", {10, 26, 16, 32, 33, 47, 46}},
    {12, "PG422", {10, 26, 16, 19, 29, 11, 1}},
    {13, "PG4mm", {10, 26, 16, 34, 35, 44, 45}},
    {14, "PG4bar2m", {10, 46, 47, 19, 29, 44, 45}},
    {15, "PG4/mmm", {10, 26, 16, 19, 29, 11, 1, 32, 33, 47, 46, 34, 35, 44, 45}},
    {16, "PG3", {8, 6}},
    {17, "PG3bar", {8, 6, 32, 56, 57}},
    {18, "PG321", {8, 6, 11, 15, 13}},
    {19, "PG3m1", {8, 6, 44, 60, 61}},
    // -3m1 is 321 with the inversion: twofold axes S11, S15, S13 and their negatives.
    {20, "PG3barm1", {8, 6, 11, 15, 13, 32, 56, 57, 44, 60, 61}},
    {21, "PG6", {8, 6, 10, 12, 14}},
    {22, "PG6bar", {8, 6, 33, 59, 58}},
    {23, "PG6/m", {8, 6, 10, 12, 14, 32, 56, 57, 33, 59, 58}},
    {24, "PG622", {8, 6, 10, 12, 14, 11, 15, 13, 1, 7, 9}},
    {25, "PG6mm", {8, 6, 10, 12, 14, 44, 60, 61, 45, 62, 63}},
    {26, "PG6barm2", {8, 6, 33, 59, 58, 44, 60, 61, 1, 7, 9}},
    {27, "PG6/mmm", {8, 6, 10, 12, 14, 11, 15, 13, 1, 7, 9, 32, 56, 57, 33, 58, 59, 44, 60, 61, 45, 62, 63}},
    {28, "PG23", {10, 19, 29, 4, 31, 23, 21, 2, 20, 30, 22}},
    {29, "PGm3bar", {10, 19, 29, 4,  31, 23, 21, 2,  20, 30, 22, 32,
                     33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43}},
    {30, "PG432", {10, 19, 29, 4, 31, 23, 21, 2, 20, 30, 22, 11, 1, 16, 26, 25, 28, 3, 18, 24, 17, 27, 5}},
    {31, "PG4bar3m", {10, 19, 29, 4,  31, 23, 21, 2,  20, 30, 22, 45,
                      44, 47, 46, 50, 51, 48, 49, 55, 54, 53, 52}},
    {32, "PGm3barm", {10, 19, 29, 4,  31, 23, 21, 2,  20, 30, 22, 11, 1,  16, 26, 25,
                      28, 3,  18, 24, 17, 27, 5,  32, 33, 34, 35, 36, 37, 38, 39, 40,
                      41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}},
    {114, "PG4barm2", {10, 46, 47, 34, 35, 11, 1}},
    {118, "PG312", {8, 6, 1, 7, 9}},
    {119, "PG31m", {8, 6, 45, 62, 63}},
    {120, "PG3bar1m", {8, 6, 1, 7, 9, 32, 56, 57, 45, 62, 63}},
    {126, "PG6bar2m", {8, 6, 33, 59, 58, 11, 15, 13, 45, 62, 63}},
}};

}  // namespace

// The table holds kRows in their own order, so a row position returned by the lookups below
// indexes table.rows directly.
SpaceGroupTable build_space_group_table() { return SpaceGroupTable{kRows}; }

// The position of the first row whose number equals number, found by a linear scan. Numbers above
// 1000, such as 1004 for P1121, reach the other settings, and a number that no row has gives
// nullopt.
std::optional<int> space_group_row_by_number(const SpaceGroupTable& table, int number) {
  for (int i = 0; i < kSpaceGroupRows; ++i)
    if (table.rows[i].number == number) return i;
  // No row has this number; the caller's settings are left as they were.
  return std::nullopt;
}

// The position of the first row whose name begins with the typed text, compared case by case.
// Because the first match in table order wins, a short prefix picks the earliest row: "I2" finds
// I21, which comes before I222, and "R3" finds "R3 hexa".
std::optional<int> space_group_row_by_name(const SpaceGroupTable& table, std::string_view typed) {
  // Cuts the text to common::trimmed_length, so that the padding of a fixed-format input field
  // does not take part in the prefix test.
  typed = typed.substr(0, common::trimmed_length(typed));
  // An empty prefix would match every row, so the first row would be chosen for blank input;
  // nullopt is returned instead.
  if (typed.empty()) return std::nullopt;
  // A typed text longer than a row's name never equals that name's substr, so it cannot match that
  // row.
  for (int i = 0; i < kSpaceGroupRows; ++i)
    if (table.rows[i].name.substr(0, typed.size()) == typed) return i;
  // No row name begins with the typed text.
  return std::nullopt;
}

namespace {

// Fills the settings from one table row. settings.anomalous must be set before this is called,
// because it decides whether the point group or the Laue group is stored. If anomalous is changed
// later, symmetry_index keeps pointing into the other list.
void select_row(const SpaceGroupRow& row, KeywordSettings& settings) {
  settings.space_group_number = row.number;
  settings.space_group_name.assign(row.name);
  settings.crystal_system.assign(row.crystal_system);
  settings.lattice = row.name.front();
  // With Bijvoet pairs kept apart, the full point group is needed. Otherwise the Laue group is
  // used, and the Friedel folding in unique_index completes it.
  if (settings.anomalous) {
    settings.group_name.assign(row.point_group);
    // This index is looked up in kPointGroups, so symmetry_matrices must be called with the same
    // anomalous value, or it searches the wrong list.
    settings.symmetry_index = row.point_group_index;
  } else {
    settings.group_name.assign(row.laue_group);
    // For example, P321 stores 9 and P312 stores 14, and these give different matrices from
    // kLaueGroups.
    settings.symmetry_index = row.laue_index;
  }
}

}  // namespace

// Returns whether a row with this number exists; on false, settings are unchanged.
bool find_space_group_by_number(const SpaceGroupTable& table, int number, KeywordSettings& settings) {
  const auto row = space_group_row_by_number(table, number);
  if (row) select_row(table.rows[*row], settings);
  return row.has_value();
}

// Returns whether some row name begins with the typed text, after trimming; on false, settings are
// unchanged.
bool find_space_group_by_name(const SpaceGroupTable& table, std::string_view typed,
                              KeywordSettings& settings) {
  const auto row = space_group_row_by_name(table, typed);
  if (row) select_row(table.rows[*row], settings);
  return row.has_value();
}

// The matrices of the group with this index, taken from the point-group list when anomalous is
// true and from the Laue list otherwise, without the identity. An index that the chosen list lacks
// gives an empty vector, which cannot be told apart from the identity-only groups 1bar and PG1.
// For example, index 7 with anomalous false gives S10, S19 and S29, in that order.
std::vector<SymmetryMatrix> symmetry_matrices(int symmetry_index, bool anomalous) {
  // A generic lambda, so that the one body serves both arrays, which differ only in length.
  auto matrices_of = [&](const auto& groups) {
    std::vector<SymmetryMatrix> list;
    for (const auto& group : groups) {
      // Entries are matched by their index field, not by position; see the gaps in the numbering.
      if (group.index != symmetry_index) continue;
      for (int n : group.matrices) {
        // Group lists count the matrices from 1, while kMatrices counts from 0.
        const MatrixRows& r = kMatrices[static_cast<size_t>(n - 1)];
        list.push_back(SymmetryMatrix::from_rows(r[0], r[1], r[2]));
      }
      // Each index occurs once in each list, so the first match is the only one.
      break;
    }
    return list;
  };
  // The list must agree with the one select_row drew symmetry_index from, so anomalous has to be
  // the same flag in both calls.
  return anomalous ? matrices_of(kPointGroups) : matrices_of(kLaueGroups);
}

}  // namespace meridant
