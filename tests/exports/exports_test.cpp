// Checks the export and import tables of the two Windows DLLs, read from the
// files of the cross builds: every listed function at its ordinal under its
// plain name, nothing else exported, and only system DLLs imported.
//
// The DLL paths come from the environment (SMTP_DLL_WIN64, SMTP_DLL_WIN32)
// or else from the compile definitions of the same names; a DLL that is not
// there skips its tests.
#include "exports/pe_exports.h"
#include "header/export_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifndef SMTP_DLL_WIN64
#define SMTP_DLL_WIN64 ""
#endif
#ifndef SMTP_DLL_WIN32
#define SMTP_DLL_WIN32 ""
#endif

namespace {

struct DLLCASE {
    const char *lpszLabel;
    const char *lpszVariable; // environment variable naming the file
    const char *lpszBuiltIn;  // path given at build time
    uint16_t wMachine;
    bool bPe32Plus;
};

const DLLCASE kDlls[] = {
    {"win64", "SMTP_DLL_WIN64", SMTP_DLL_WIN64, 0x8664, true},
    {"win32", "SMTP_DLL_WIN32", SMTP_DLL_WIN32, 0x14c, false},
};

// What a statically linked mingw-w64 DLL with this library's platform use
// may import. The socket library, the security provider and the certificate
// functions are bound at run time and must not appear here; neither may the
// compiler's runtime DLLs (libgcc, libstdc++, libwinpthread).
const char *const kAllowedImports[] = {
    "KERNEL32.dll",
    "USER32.dll",
    "ADVAPI32.dll",
    "msvcrt.dll",
};

// Exports that are one function under two names.
const struct {
    unsigned nFirst;
    unsigned nSecond;
} kAliases[] = {
    {220,
     221}, // SmtpDeleteSecurityCredentialsA, SmtpDeleteSecurityCredentialsW
};

// Names the case in test output (and so in the discovered test names).
void PrintTo(const DLLCASE &dll, std::ostream *os) {
    *os << dll.lpszLabel;
}

std::string DllPath(const DLLCASE &dll) {
    const char *lpszEnv = std::getenv(dll.lpszVariable);
    return lpszEnv && *lpszEnv ? lpszEnv : dll.lpszBuiltIn;
}

bool SameNameIgnoringCase(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const PEEXPORT *FindExportByOrdinal(const PEIMAGE &image, unsigned nOrdinal) {
    for (const PEEXPORT &e : image.exports) {
        if (e.nOrdinal == nOrdinal)
            return &e;
    }
    return nullptr;
}

class DllExports : public ::testing::TestWithParam<DLLCASE> {
  protected:
    void SetUp() override {
        szPath = DllPath(GetParam());
        if (szPath.empty() || !std::ifstream(szPath, std::ios::binary))
            GTEST_SKIP() << GetParam().lpszLabel << " DLL not built: '"
                         << szPath << "'";
        std::string szError;
        ASSERT_TRUE(ReadPeImage(szPath.c_str(), &image, &szError))
            << szPath << ": " << szError;
    }

    std::string szPath;
    PEIMAGE image;
};

TEST_P(DllExports, IsADllOfItsArchitecture) {
    EXPECT_TRUE(image.bDll);
    EXPECT_EQ(image.wMachine, GetParam().wMachine);
    EXPECT_EQ(image.bPe32Plus, GetParam().bPe32Plus);
    // The name recorded in the export directory is the file's own name.
    std::string szFile = szPath.substr(szPath.find_last_of("/\\") + 1);
    EXPECT_TRUE(SameNameIgnoringCase(image.szDllName, szFile.c_str()))
        << image.szDllName << " in " << szFile;
}

TEST_P(DllExports, EveryListedFunctionAtItsOrdinal) {
    for (const auto &want : kExports) {
        std::vector<unsigned> ordinals;
        for (const PEEXPORT &e : image.exports) {
            if (e.szName == want.name)
                ordinals.push_back(e.nOrdinal);
        }
        ASSERT_EQ(ordinals.size(), 1u)
            << want.name << " is exported " << ordinals.size() << " times";
        EXPECT_EQ(ordinals[0], want.ordinal) << want.name;
    }
}

TEST_P(DllExports, NothingElseExportedAndNamesUndecorated) {
    std::set<std::string> listed;
    std::set<unsigned> listedOrdinals;
    for (const auto &want : kExports) {
        listed.insert(want.name);
        listedOrdinals.insert(want.ordinal);
    }
    for (const PEEXPORT &e : image.exports) {
        EXPECT_FALSE(e.bForwarded) << e.szName << " @" << e.nOrdinal;
        EXPECT_EQ(e.szName.find('@'), std::string::npos) << e.szName;
        EXPECT_FALSE(!e.szName.empty() && e.szName[0] == '_') << e.szName;
        if (e.szName.empty())
            EXPECT_EQ(listedOrdinals.count(e.nOrdinal), 1u)
                << "unnamed export at ordinal " << e.nOrdinal;
        else
            EXPECT_EQ(listed.count(e.szName), 1u)
                << "unlisted export " << e.szName << " @" << e.nOrdinal;
    }
}

TEST_P(DllExports, AliasesShareOneFunction) {
    for (const auto &alias : kAliases) {
        const PEEXPORT *a = FindExportByOrdinal(image, alias.nFirst);
        const PEEXPORT *b = FindExportByOrdinal(image, alias.nSecond);
        ASSERT_TRUE(a && b) << alias.nFirst << ", " << alias.nSecond;
        EXPECT_EQ(a->dwRva, b->dwRva) << a->szName << ", " << b->szName;
    }
}

TEST_P(DllExports, ImportsOnlySystemDlls) {
    for (const std::string &szImport : image.imports) {
        bool bAllowed = std::any_of(
            std::begin(kAllowedImports), std::end(kAllowedImports),
            [&](const char *p) { return SameNameIgnoringCase(szImport, p); });
        EXPECT_TRUE(bAllowed) << "imports " << szImport;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DllExports, ::testing::ValuesIn(kDlls),
                         [](const ::testing::TestParamInfo<DLLCASE> &info) {
                             return std::string(info.param.lpszLabel);
                         });

// The reader itself: a damaged image must give an error, never a read outside
// the buffer (the sanitizer build turns such a read into a failure).
class PeReader : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const DLLCASE &dll : kDlls) {
            std::ifstream in(DllPath(dll), std::ios::binary);
            if (!in)
                continue;
            data.assign(std::istreambuf_iterator<char>(in),
                        std::istreambuf_iterator<char>());
            if (!data.empty())
                return;
        }
        GTEST_SKIP() << "no DLL built";
    }

    // Parses a copy of exactly cbData bytes, so a read past them is caught.
    bool ParsePrefix(size_t cbData, PEIMAGE *pImage, std::string *pszError) {
        std::vector<unsigned char> copy(data.begin(), data.begin() + cbData);
        return ParsePeImage(copy.data(), copy.size(), pImage, pszError);
    }

    std::vector<unsigned char> data;
};

TEST_F(PeReader, TruncatedImagesFail) {
    // The headers fit in the first kilobyte; cut anywhere in them, or short
    // of the last byte, the tables cannot all be there.
    PEIMAGE image;
    std::string szError;
    size_t cbHeaders = std::min<size_t>(data.size(), 1024);
    for (size_t cb = 0; cb < cbHeaders; ++cb)
        EXPECT_FALSE(ParsePrefix(cb, &image, &szError)) << cb;
    for (size_t cb : {data.size() / 2, data.size() * 3 / 4, data.size() - 1})
        ParsePrefix(cb, &image, &szError);
    EXPECT_TRUE(ParsePrefix(data.size(), &image, &szError)) << szError;
}

TEST_F(PeReader, CorruptHeaderFieldsFail) {
    const uint32_t nPe = data[0x3c] | (data[0x3d] << 8) | (data[0x3e] << 16) |
                         (static_cast<uint32_t>(data[0x3f]) << 24);
    const uint32_t nOptional = nPe + 4 + 20;
    const struct {
        const char *lpszWhat;
        size_t nOffset;
        std::vector<unsigned char> bytes;
    } kCases[] = {
        {"MZ signature", 0, {'X'}},
        {"PE offset past the end", 0x3c, {0xf0, 0xff, 0xff, 0x7f}},
        {"PE signature", nPe, {'Q'}},
        {"optional header magic", nOptional, {0x07, 0x01}},
        {"optional header size", nPe + 4 + 16, {0x10, 0x00}},
    };
    for (const auto &c : kCases) {
        std::vector<unsigned char> copy = data;
        ASSERT_LE(c.nOffset + c.bytes.size(), copy.size());
        std::copy(c.bytes.begin(), c.bytes.end(), copy.begin() + c.nOffset);
        PEIMAGE image;
        std::string szError;
        EXPECT_FALSE(ParsePeImage(copy.data(), copy.size(), &image, &szError))
            << c.lpszWhat;
        EXPECT_FALSE(szError.empty()) << c.lpszWhat;
    }
}

} // namespace
