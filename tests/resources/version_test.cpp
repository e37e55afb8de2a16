// version_test.cpp - the version information in smtpclient.dll's resources,
// read as an installer or Explorer reads it (GetFileVersionInfo,
// VerQueryValue): the numbers are the header's version, and the
// description is the one the library reports in INITDATA.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "resources/library_path.h"
#include "smtpclient.h"

namespace {

#define SMTP_TEXT(x) #x
#define SMTP_VERSION_TEXT(major, minor, build)                                 \
    SMTP_TEXT(major) "." SMTP_TEXT(minor) "." SMTP_TEXT(build)

class VersionInfo : public testing::Test {
  protected:
    void SetUp() override {
        std::wstring path = SmtpLibraryPathW();
        DWORD dwHandle = 0;
        DWORD cbData = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
        ASSERT_GT(cbData, 0u) << "no version information in smtpclient.dll";
        data_.resize(cbData);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cbData, data_.data()));
    }

    // The string of that name in the block of the first translation.
    std::string Value(const char *lpszName) {
        WORD *lpTranslation = nullptr;
        UINT cbValue = 0;
        if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation",
                            (LPVOID *)&lpTranslation, &cbValue) ||
            cbValue < 2 * sizeof(WORD))
            return "(no translation)";
        char szPath[128];
        snprintf(szPath, sizeof(szPath), "\\StringFileInfo\\%04X%04X\\%s",
                 lpTranslation[0], lpTranslation[1], lpszName);
        char *lpszValue = nullptr;
        if (!VerQueryValueA(data_.data(), szPath, (LPVOID *)&lpszValue,
                            &cbValue))
            return "(none)";
        return lpszValue;
    }

    std::vector<char> data_;
};

TEST_F(VersionInfo, NumbersAreTheHeadersVersion) {
    VS_FIXEDFILEINFO *lpFixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(
        VerQueryValueA(data_.data(), "\\", (LPVOID *)&lpFixed, &cbFixed));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), cbFixed);
    EXPECT_EQ(0xFEEF04BDu, lpFixed->dwSignature);
    const DWORD dwMS =
        MAKELONG(SMTPCLIENT_VERSION_MINOR, SMTPCLIENT_VERSION_MAJOR);
    const DWORD dwLS = MAKELONG(0, SMTPCLIENT_VERSION_BUILD);
    EXPECT_EQ(dwMS, lpFixed->dwFileVersionMS);
    EXPECT_EQ(dwLS, lpFixed->dwFileVersionLS);
    EXPECT_EQ(dwMS, lpFixed->dwProductVersionMS);
    EXPECT_EQ(dwLS, lpFixed->dwProductVersionLS);
    EXPECT_EQ((DWORD)VFT_DLL, lpFixed->dwFileType);
}

TEST_F(VersionInfo, StringsNameTheLibrary) {
    INITDATAA data;
    memset(&data, 0, sizeof(data));
    data.dwSize = sizeof(data);
    ASSERT_TRUE(SmtpInitializeA((DWORD_PTR)&data));
    SmtpUninitialize();
    const std::string version =
        SMTP_VERSION_TEXT(SMTPCLIENT_VERSION_MAJOR, SMTPCLIENT_VERSION_MINOR,
                          SMTPCLIENT_VERSION_BUILD);

    static const struct {
        const char *lpszName;
        std::string expected;
    } kStrings[] = {
        {"FileDescription", data.szDescription},
        {"FileVersion", version},
        {"ProductVersion", version},
        {"ProductName", "smtpclient"},
        {"InternalName", "smtpclient"},
        {"OriginalFilename", "smtpclient.dll"},
        {"CompanyName", "Wirelark"},
    };
    EXPECT_STREQ("Wirelark Simple Mail Transfer Protocol Library",
                 data.szDescription);
    for (const auto &string : kStrings)
        EXPECT_EQ(string.expected, Value(string.lpszName)) << string.lpszName;
}

} // namespace
