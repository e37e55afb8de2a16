// Reads the export and import tables of a PE image from its file bytes. Every
// read is checked against the size of the buffer; a truncated or corrupt
// image gives an error, never a read outside the buffer.
#include "pe_exports.h"

#include <algorithm>
#include <cstdio>

namespace {

// Offsets and sizes of the PE/COFF structures used here.
const size_t kDosLfanewOffset = 0x3c;
const size_t kCoffHeaderSize = 20;
const size_t kSectionHeaderSize = 40;
const size_t kExportDirectorySize = 40;
const size_t kImportDescriptorSize = 20;
const uint16_t kMagicPe32 = 0x10b;
const uint16_t kMagicPe32Plus = 0x20b;
const uint16_t kFileDll = 0x2000;
// Index into the array of data directories, whose entries are 8 bytes each: an address, then a
// size.
const unsigned kDirectoryExport = 0;
const unsigned kDirectoryImport = 1;

// Names longer than this are taken as a corrupt table: the longest export or
// DLL name of a real image is far below it.
const size_t kMaxNameLength = 1024;
// More entries than this are taken as a corrupt directory: the export address
// table is indexed by 16-bit ordinals, and no image imports that many DLLs.
const uint32_t kMaxTableEntries = 65536;

// Where one section lies in the loaded image and in the file. The two sizes may differ either way:
// the stored part can be padded, or memory can extend past it.
struct SECTION {
    uint32_t dwVirtualAddress;
    uint32_t dwVirtualSize;
    uint32_t dwRawOffset;
    uint32_t dwRawSize;
};

// State shared by the read functions. The buffer and the error string belong to the caller. The
// section list is empty until ReadHeaders fills it, and until then every address lookup fails.
struct READER {
    const unsigned char *lpData;
    size_t cbData;
    std::vector<SECTION> sections;
    std::string *pszError;
};

// Returns false in every case, so a caller can record the reason and leave in one statement. A
// null pszError is allowed and drops the reason.
bool Fail(READER *pReader, const char *lpszWhat) {
    if (pReader->pszError)
        *pReader->pszError = lpszWhat;
    return false;
}

bool ReadU16(const READER *pReader, size_t nOffset, uint16_t *pValue) {
    // Subtracting after the first test avoids a sum such as nOffset + 2, which could wrap. With 10
    // bytes, offset 8 passes and offset 9 fails, as only one byte is left.
    if (nOffset > pReader->cbData || pReader->cbData - nOffset < 2)
        return false;
    const unsigned char *p = pReader->lpData + nOffset;
    *pValue = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool ReadU32(const READER *pReader, size_t nOffset, uint32_t *pValue) {
    if (nOffset > pReader->cbData || pReader->cbData - nOffset < 4)
        return false;
    // The bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24 does
    // not fit a signed int.
    const unsigned char *p = pReader->lpData + nOffset;
    *pValue = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
              (static_cast<uint32_t>(p[2]) << 16) |
              (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

// Maps an address of the loaded image to its offset in the file, through the
// section that holds it; only bytes that are stored in the file count.
bool RvaToOffset(const READER *pReader, uint32_t dwRva, size_t *pOffset) {
    for (const SECTION &s : pReader->sections) {
        // The larger size decides which section owns the address; whether the byte is stored in
        // the file is decided separately below.
        uint32_t cbMapped = std::max(s.dwVirtualSize, s.dwRawSize);
        if (dwRva < s.dwVirtualAddress ||
            dwRva - s.dwVirtualAddress >= cbMapped)
            continue;
        uint32_t nDelta = dwRva - s.dwVirtualAddress;
        // Past the stored part the bytes exist only in memory. With a section at 0x1000, virtual
        // size 0x1000, raw size 0x200 and raw offset 0x400, address 0x1100 maps to 0x500, but
        // 0x1300 fails.
        if (nDelta >= s.dwRawSize)
            return false;
        size_t nOffset = static_cast<size_t>(s.dwRawOffset) + nDelta;
        if (nOffset >= pReader->cbData)
            return false;
        *pOffset = nOffset;
        return true;
    }
    // Addresses outside every section end here, including those of the image headers.
    return false;
}

// The lookup vouches only for the first byte; ReadU16 then checks that the whole value lies in the
// buffer.
bool ReadU16AtRva(const READER *pReader, uint32_t dwRva, uint16_t *pValue) {
    size_t nOffset;
    return RvaToOffset(pReader, dwRva, &nOffset) &&
           ReadU16(pReader, nOffset, pValue);
}

bool ReadU32AtRva(const READER *pReader, uint32_t dwRva, uint32_t *pValue) {
    size_t nOffset;
    return RvaToOffset(pReader, dwRva, &nOffset) &&
           ReadU32(pReader, nOffset, pValue);
}

// Reads a NUL-terminated name at an image address, at most kMaxNameLength.
bool ReadNameAtRva(const READER *pReader, uint32_t dwRva, std::string *pName) {
    size_t nOffset;
    if (!RvaToOffset(pReader, dwRva, &nOffset))
        return false;
    // The extra 1 leaves room for the terminator: a name of 1024 characters is accepted, one of
    // 1025 is not.
    size_t nEnd = std::min(pReader->cbData, nOffset + kMaxNameLength + 1);
    for (size_t i = nOffset; i < nEnd; ++i) {
        if (pReader->lpData[i] == 0) {
            pName->assign(reinterpret_cast<const char *>(pReader->lpData) +
                              nOffset,
                          i - nOffset);
            return true;
        }
    }
    // No terminator was found within the limit or the buffer; *pName is left as it was.
    return false;
}

// Walks from the DOS header to the PE signature, COFF header, optional header and section table,
// each placed by the one before. It must succeed before any address can be looked up. A directory
// address of 0 tells the caller that there is no such table.
bool ReadHeaders(READER *pReader, PEIMAGE *pImage, uint32_t *pExportRva,
                 uint32_t *pExportSize, uint32_t *pImportRva) {
    if (pReader->cbData < 2 || pReader->lpData[0] != 'M' ||
        pReader->lpData[1] != 'Z')
        return Fail(pReader, "no MZ signature");
    uint32_t nPeOffset;
    if (!ReadU32(pReader, kDosLfanewOffset, &nPeOffset))
        return Fail(pReader, "truncated DOS header");
    uint32_t dwSignature;
    // The constant is the bytes 'P', 'E', 0, 0 read as a little-endian number.
    if (!ReadU32(pReader, nPeOffset, &dwSignature) || dwSignature != 0x00004550)
        return Fail(pReader, "no PE signature");

    size_t nCoff = static_cast<size_t>(nPeOffset) + 4;
    uint16_t nSections, cbOptional, wCharacteristics;
    if (!ReadU16(pReader, nCoff, &pImage->wMachine) ||
        !ReadU16(pReader, nCoff + 2, &nSections) ||
        !ReadU16(pReader, nCoff + 16, &cbOptional) ||
        !ReadU16(pReader, nCoff + 18, &wCharacteristics))
        return Fail(pReader, "truncated COFF header");
    pImage->bDll = (wCharacteristics & kFileDll) != 0;

    size_t nOptional = nCoff + kCoffHeaderSize;
    uint16_t wMagic;
    if (!ReadU16(pReader, nOptional, &wMagic))
        return Fail(pReader, "truncated optional header");
    size_t nRvaCountOffset, nDirectoriesOffset;
    // The two formats place the directory count and array differently, 16 bytes later in PE32+, so
    // the magic must be known before either is read.
    if (wMagic == kMagicPe32) {
        nRvaCountOffset = 92;
        nDirectoriesOffset = 96;
    } else if (wMagic == kMagicPe32Plus) {
        nRvaCountOffset = 108;
        nDirectoriesOffset = 112;
    } else {
        return Fail(pReader, "unknown optional header magic");
    }
    pImage->bPe32Plus = wMagic == kMagicPe32Plus;

    uint32_t nDirectories;
    // This first test also keeps the subtraction below from going negative. For PE32+ with a
    // stated size of 240, (240 - 112) / 8 leaves room for 16 directories.
    if (cbOptional < nDirectoriesOffset ||
        !ReadU32(pReader, nOptional + nRvaCountOffset, &nDirectories))
        return Fail(pReader, "truncated optional header");
    // Only the directories that fit in the stated optional header count.
    nDirectories =
        std::min<uint32_t>(nDirectories, (cbOptional - nDirectoriesOffset) / 8);
    *pExportRva = *pExportSize = *pImportRva = 0;
    size_t nDirs = nOptional + nDirectoriesOffset;
    if (nDirectories > kDirectoryExport &&
        (!ReadU32(pReader, nDirs + 8 * kDirectoryExport, pExportRva) ||
         !ReadU32(pReader, nDirs + 8 * kDirectoryExport + 4, pExportSize)))
        return Fail(pReader, "truncated data directories");
    if (nDirectories > kDirectoryImport &&
        !ReadU32(pReader, nDirs + 8 * kDirectoryImport, pImportRva))
        return Fail(pReader, "truncated data directories");

    // The table follows the optional header at its stated size, not at a fixed distance.
    size_t nSectionTable = nOptional + cbOptional;
    for (unsigned i = 0; i < nSections; ++i) {
        size_t nHeader = nSectionTable + i * kSectionHeaderSize;
        SECTION s;
        if (!ReadU32(pReader, nHeader + 8, &s.dwVirtualSize) ||
            !ReadU32(pReader, nHeader + 12, &s.dwVirtualAddress) ||
            !ReadU32(pReader, nHeader + 16, &s.dwRawSize) ||
            !ReadU32(pReader, nHeader + 20, &s.dwRawOffset))
            return Fail(pReader, "truncated section table");
        pReader->sections.push_back(s);
    }
    return true;
}

// Joins three tables: entry i of the name table belongs to entry i of the ordinal table, which
// holds a slot index into the address table. Names are gathered per slot first, then the slots are
// walked, so that slots without a name are found too.
bool ReadExports(READER *pReader, uint32_t dwDirRva, uint32_t cbDir,
                 PEIMAGE *pImage) {
    uint32_t dwNameRva, nBase, nFunctions, nNames, dwFunctions, dwNames,
        dwOrdinals;
    size_t nDir;
    if (!RvaToOffset(pReader, dwDirRva, &nDir) ||
        nDir + kExportDirectorySize > pReader->cbData ||
        !ReadU32(pReader, nDir + 12, &dwNameRva) ||
        !ReadU32(pReader, nDir + 16, &nBase) ||
        !ReadU32(pReader, nDir + 20, &nFunctions) ||
        !ReadU32(pReader, nDir + 24, &nNames) ||
        !ReadU32(pReader, nDir + 28, &dwFunctions) ||
        !ReadU32(pReader, nDir + 32, &dwNames) ||
        !ReadU32(pReader, nDir + 36, &dwOrdinals))
        return Fail(pReader, "export directory outside the file");
    // Must come before the vector below is sized, or a corrupt count could ask for a huge
    // allocation.
    if (nFunctions > kMaxTableEntries || nNames > kMaxTableEntries)
        return Fail(pReader, "export directory with too many entries");
    pImage->nOrdinalBase = nBase;
    if (dwNameRva != 0 &&
        !ReadNameAtRva(pReader, dwNameRva, &pImage->szDllName))
        return Fail(pReader, "export DLL name outside the file");

    // Names per slot of the address table; a slot may carry several.
    std::vector<std::vector<std::string>> names(nFunctions);
    for (uint32_t i = 0; i < nNames; ++i) {
        uint32_t dwName;
        uint16_t nIndex;
        std::string szName;
        if (!ReadU32AtRva(pReader, dwNames + 4 * i, &dwName) ||
            !ReadU16AtRva(pReader, dwOrdinals + 2 * i, &nIndex) ||
            !ReadNameAtRva(pReader, dwName, &szName))
            return Fail(pReader, "export name table outside the file");
        // The index is used on the names vector next, so it must be below its size.
        if (nIndex >= nFunctions)
            return Fail(pReader, "export name refers past the address table");
        names[nIndex].push_back(szName);
    }

    for (uint32_t i = 0; i < nFunctions; ++i) {
        uint32_t dwRva;
        if (!ReadU32AtRva(pReader, dwFunctions + 4 * i, &dwRva))
            return Fail(pReader, "export address table outside the file");
        // A slot with address 0 that does have a name is still reported.
        if (dwRva == 0 && names[i].empty())
            continue; // an unused ordinal between two used ones
        PEEXPORT e;
        // The tables count slots from 0, and the base turns a slot into an ordinal: with base 1,
        // slot 4 is ordinal 5.
        e.nOrdinal = nBase + i;
        e.dwRva = dwRva;
        // An address inside the export directory itself points to forwarder text, not code. For a
        // directory at 0x5000 of size 0x200, 0x5100 is forwarded and 0x5200 is not.
        e.bForwarded = dwRva >= dwDirRva && dwRva - dwDirRva < cbDir;
        if (names[i].empty()) {
            pImage->exports.push_back(e);
            continue;
        }
        for (const std::string &szName : names[i]) {
            e.szName = szName;
            pImage->exports.push_back(e);
        }
    }
    // Slots are already in ordinal order, but several names of one slot arrive in name table
    // order; sorting makes their order fixed.
    std::sort(pImage->exports.begin(), pImage->exports.end(),
              [](const PEEXPORT &a, const PEEXPORT &b) {
                  return a.nOrdinal != b.nOrdinal ? a.nOrdinal < b.nOrdinal
                                                  : a.szName < b.szName;
              });
    return true;
}

// Collects one DLL name per descriptor. The name's address is at byte 12 of each 20-byte entry, so
// the reads fall at 12, 32, 52 and so on from the directory's start.
bool ReadImports(READER *pReader, uint32_t dwDirRva, PEIMAGE *pImage) {
    // The descriptor table ends with an all-zero entry; its Name field alone
    // being zero is taken as the end, as the loader does.
    for (uint32_t i = 0; i < kMaxTableEntries; ++i) {
        uint32_t dwNameRva;
        if (!ReadU32AtRva(pReader, dwDirRva + i * kImportDescriptorSize + 12,
                          &dwNameRva))
            return Fail(pReader, "import directory outside the file");
        if (dwNameRva == 0)
            return true;
        std::string szName;
        if (!ReadNameAtRva(pReader, dwNameRva, &szName))
            return Fail(pReader, "import DLL name outside the file");
        pImage->imports.push_back(szName);
    }
    // Reached only when the entry limit runs out with no end mark, so a corrupt table cannot keep
    // the loop going.
    return Fail(pReader, "import directory without an end");
}

} // namespace

// Clears *pImage first, so nothing from an earlier parse stays. After a failure it may hold the
// parts read up to that point, so the return value must be checked before use. An image without
// exports or imports is accepted and leaves those lists empty.
bool ParsePeImage(const unsigned char *lpData, size_t cbData, PEIMAGE *pImage,
                  std::string *pszError) {
    READER reader{lpData, cbData, {}, pszError};
    *pImage = PEIMAGE();
    uint32_t dwExportRva, cbExport, dwImportRva;
    if (!ReadHeaders(&reader, pImage, &dwExportRva, &cbExport, &dwImportRva))
        return false;
    if (dwExportRva != 0 &&
        !ReadExports(&reader, dwExportRva, cbExport, pImage))
        return false;
    if (dwImportRva != 0 && !ReadImports(&reader, dwImportRva, pImage))
        return false;
    return true;
}

bool ReadPeImage(const char *lpszPath, PEIMAGE *pImage, std::string *pszError) {
    // Binary mode matters on Windows, where text mode would alter line ends and could stop early.
    FILE *f = std::fopen(lpszPath, "rb");
    if (!f) {
        if (pszError)
            *pszError = std::string("cannot open ") + lpszPath;
        return false;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536]; // read granularity only; the file may be larger
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was, and
    // before fclose makes it invalid.
    bool bReadError = std::ferror(f) != 0;
    std::fclose(f);
    if (bReadError) {
        if (pszError)
            *pszError = std::string("cannot read ") + lpszPath;
        return false;
    }
    // An empty file arrives with size 0 and fails the signature test before any byte is read.
    return ParsePeImage(data.data(), data.size(), pImage, pszError);
}
