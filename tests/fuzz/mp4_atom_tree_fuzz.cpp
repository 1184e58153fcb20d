// The MP4 atom tree through its manager: the input is a whole file. Opening
// it, walking the tree, reading the items and the program's atom and the
// in-memory edits (text items, genre, tempo, removal, the structure and the
// program's items) must stay inside the file, allocate within the caps and
// never loop.
#include "ChunkWalkFuzz.h"
#include "formats/QtMetaDataManager.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteFuzzInput("mp4_atom_tree_fuzz", "m4a", data, size);
    if (path.empty())
        return 0;

    QTVNX::CQtMetaDataManager manager;
    manager.Open(path);
    int walked = 0;
    for (QTVNX::CQtAtom* atom = manager.TopLevelAtoms().empty() ? nullptr : manager.TopLevelAtoms().front();
         atom != nullptr && walked < 100000; atom = manager.NextInPreorder(atom))
        ++walked;
    std::vector<int64_t> art;
    manager.CollectArtworkOffsets(art);
    manager.ReadTarvexItem("anal");
    if (manager.IsValid()) {
        manager.SetTextItem("A title that is longer", 22, 17);
        manager.SetGenre("Dance Hall", 10);
        manager.SetGenre("Something else", 14);
        manager.SetBpm(127.5);
        manager.RemoveItem(0);
        QTVNX::CQtMetaDataManager::TarvexItem item;
        item.name[0] = 'g', item.name[1] = 'r', item.name[2] = 'i', item.name[3] = 'd';
        item.bytes.assign(40, 7);
        manager.PutTarvexItem(item);
        manager.EnsureMetaStructure();
        manager.Reparse();
    }
    std::remove(path.c_str());
    return 0;
}
