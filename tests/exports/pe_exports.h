// Reads the export and import tables of a PE image (a Windows DLL or EXE) from
// its file bytes, so the export layout of the Windows builds can be checked on
// Linux without loading the image. Handles PE32 (i686) and PE32+ (x86_64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One used slot of the export address table. A slot reached by several names
// appears once per name; a slot without a name has an empty name.
struct PEEXPORT {
    unsigned nOrdinal;  // ordinal base + slot index
    std::string szName; // empty when exported by ordinal only
    uint32_t dwRva;     // address of the function (or the forwarder text)
    bool bForwarded;    // the slot points into the export directory
};

struct PEIMAGE {
    uint16_t wMachine;                // COFF machine: 0x14c i386, 0x8664 x86_64
    bool bPe32Plus;                   // optional header magic 0x20b
    bool bDll;                        // COFF characteristic IMAGE_FILE_DLL
    std::string szDllName;            // name stored in the export directory
    unsigned nOrdinalBase;            // 0 when there is no export directory
    std::vector<PEEXPORT> exports;    // sorted by ordinal, then name
    std::vector<std::string> imports; // imported DLL names, in table order
};

// Parses an image held in memory. Returns false and a reason in *pszError
// when the bytes are not a well-formed PE image.
bool ParsePeImage(const unsigned char *lpData, size_t cbData, PEIMAGE *pImage,
                  std::string *pszError);

// Reads the file at lpszPath and parses it as above.
bool ReadPeImage(const char *lpszPath, PEIMAGE *pImage, std::string *pszError);
