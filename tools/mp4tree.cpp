// mp4tree FILE
//
// Prints the atom tree of an MP4/M4A file as the program parses it (the
// metadata manager's tree): one line per atom, in file order, with its
// type, start offset, size and depth:
//
//   TYPE START SIZE DEPTH
//
// The type is its four characters (© written as UTF-8; other bytes outside
// printable ASCII as "?"), zero padding at the end of the file as "pad!".
// Status 0 when the whole file parsed; 1 (after the atoms read so far) when
// it is no MP4 file or its tree does not parse, with the reason on stderr.
#include "formats/QtMetaDataManager.h"

#include <cstdio>
#include <string>

namespace {

void PrintAtom(QTVNX::CQtAtom* atom, int depth)
{
    const bool padding = dynamic_cast<QTVNX::CQtPaddingAtom*>(atom) != nullptr;
    const std::string type = padding ? "pad!" : QTVNX::TypeText(atom->GetType());
    std::printf("%s %lld %llu %d\n", type.c_str(), static_cast<long long>(atom->GetStart()),
                static_cast<unsigned long long>(atom->GetSize()), depth);
    for (size_t i = 0; i < atom->ChildCount(); ++i)
        PrintAtom(atom->ChildAt(i), depth + 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mp4tree FILE\n");
        return 2;
    }
    QTVNX::CQtMetaDataManager manager;
    const bool ok = manager.Open(argv[1]);
    for (QTVNX::CQtAtom* atom : manager.TopLevelAtoms())
        PrintAtom(atom, 0);
    if (!ok) {
        std::fprintf(stderr, "mp4tree: %s: %s\n", argv[1],
                     !manager.IsMp4() ? "not an MP4 file (no \"ftyp\" at its start)" : "the atom tree does not parse");
        return 1;
    }
    if (!manager.AllFit())
        std::fprintf(stderr, "mp4tree: %s: not every top-level atom fits the file\n", argv[1]);
    return 0;
}
