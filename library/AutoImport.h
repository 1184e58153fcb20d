#pragma once

#include <string>

// Auto Import: music the user drops into the folder "Auto Import" of the
// main library folder joins the library at the next start. Each run moves
//   - every folder into "Imported" and imports it into the crate named
//     like the folder,
//   - every .mp3, .m4a, .aif, .wav and .ogg file into "Imported/Latest
//     Import" (crate "Latest Import"), or, for a promotional download
//     ("name.bv.mp3"), into "Imported/Promo Downloads" (crate "Promo
//     Downloads"),
// and posts kChangedCrates once when anything moved. Other files, hidden
// entries and dot entries stay where they are.
//
// Nothing in "Imported" is ever replaced or merged into: an item whose
// name is taken there gets the first free name "name (2).ext",
// "name (3).ext" ...; an item that cannot be moved stays in "Auto Import"
// and the reason is written to the error log. Each move is one rename
// that refuses to replace, so a run killed at any point leaves every item
// in exactly one of the two folders, and the next run carries on.
//
// The import of a folder is written to the library's song database file
// (its start record, synced) before the first item goes into it: a run
// killed after a move leaves an unfinished import there, which the next
// start resumes, so nothing moved is ever left out of the library. When
// that record cannot be written the item stays in "Auto Import".
//
// Threads: GUI thread, once at start-up (after the library managers exist;
// each of them is optional).

constexpr const char16_t* kAutoImportFolderName = u"Auto Import";
constexpr const char16_t* kImportedFolderName = u"Imported";
constexpr const char16_t* kLatestImportName = u"Latest Import";
constexpr const char16_t* kPromoDownloadsName = u"Promo Downloads";

// The highest " (N)" tried for a taken name before the item is left alone.
constexpr int kAutoImportMaxNameNumber = 999;

void RunAutoImport();

// Plugs RunAutoImport into its start-up step (core/GlobalManagers.h).
void InstallAutoImportStep();
