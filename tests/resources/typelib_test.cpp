// typelib_test.cpp - the type library in smtpclient.dll's resources, loaded
// from the DLL with LoadTypeLibEx, against the header it is made from:
// every record with its fields' names, types and offsets, every constant
// group with its values, and module Functions with each function's
// parameter types, calling convention and ordinal.
//
// The expected values are the header's own as the compiler sees it (sizeof,
// offsetof, the types by decltype, the constants' values); the ordinals come
// from the export list of the export-table test, and the error names from
// the error list. What is written here is only which names to look at.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <stddef.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "header/export_list.h"
#include "resources/library_path.h"
#include "smtpclient.h"

namespace {

// ---------------------------------------------------------------------------
// What the header says, in the notation of Describe below
// ---------------------------------------------------------------------------

// The records of the type library, each with the name it has there.
template <typename T> struct RecordName {
    // A null name marks a type the library has no record for. Describe turns a pointer to such a
    // class into PTR(VOID) and refuses to compile one used by value.
    static constexpr const char *name = nullptr;
};
// #type keeps the name as it is spelled here, so SYSTEMTIME is reported under that name although
// its struct tag differs. A new record needs a line below, ahead of the first Describe that uses
// it; without one, pointers to it would read PTR(VOID).
#define SMTP_RECORD_NAME(type)                                                 \
    template <> struct RecordName<type> {                                      \
        static constexpr const char *name = #type;                             \
    };
SMTP_RECORD_NAME(INITDATAA)
SMTP_RECORD_NAME(INITDATAW)
SMTP_RECORD_NAME(SECURITYCREDENTIALSA)
SMTP_RECORD_NAME(SECURITYCREDENTIALSW)
SMTP_RECORD_NAME(SECURITYINFOA)
SMTP_RECORD_NAME(SECURITYINFOW)
SMTP_RECORD_NAME(SMTPTRANSFERSTATUS)
SMTP_RECORD_NAME(DLLVERSIONINFO)
SMTP_RECORD_NAME(SYSTEMTIME)
#undef SMTP_RECORD_NAME

// The automation type a C type has in the type library, as text: "UI4",
// "LPSTR", "PTR(USERDEFINED SYSTEMTIME)", "CARRAY[132](I1)". Integers keep
// their C type (int is INT, long is I4), pointers to char and WCHAR are
// strings, and a pointer to anything that is not a record (a handle's
// struct, a function) is a pointer to VOID.
template <typename T> std::string Describe() {
    using U = std::remove_cv_t<T>;
    // Arrays are taken apart before anything else, and the element is described on its own. A char
    // array therefore ends in I1, not LPSTR, and a WCHAR array in UI2.
    if constexpr (std::is_array_v<U>) {
        return "CARRAY[" + std::to_string(std::extent_v<U>) + "](" +
               Describe<std::remove_extent_t<U>>() + ")";
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        // const is already stripped from the pointed-to type, so LPCSTR and LPSTR both give LPSTR.
        // Whatever is neither text, function nor unnamed class recurses: DWORD * gives PTR(UI4),
        // LPSTR * gives PTR(LPSTR), and void * gives PTR(VOID) by way of the void branch.
        if constexpr (std::is_same_v<P, char>)
            return "LPSTR";
        else if constexpr (std::is_same_v<P, WCHAR>)
            return "LPWSTR";
        else if constexpr (std::is_function_v<P> ||
                           (std::is_class_v<P> &&
                            RecordName<P>::name == nullptr))
            return "PTR(VOID)";
        else
            return "PTR(" + Describe<P>() + ")";
    } else if constexpr (std::is_class_v<U>) {
        // Depends on U, so it fires only when this branch is instantiated. It also keeps a null
        // name from reaching the string concatenation below.
        static_assert(RecordName<U>::name != nullptr, "not a record");
        return std::string("USERDEFINED ") + RecordName<U>::name;
    } else if constexpr (std::is_void_v<U>) {
        return "VOID";
    } else {
        // Floating-point and enum types stop the build here, because the notation has no text for
        // them.
        static_assert(std::is_integral_v<U>, "no automation type");
        // int and long are both 4 bytes on Windows, so size cannot tell them apart and they are
        // matched by type. What remains is named by sign and size: BYTE gives UI1, WORD gives UI2,
        // short gives I2, and a 64-bit unsigned integer gives UI8.
        if constexpr (std::is_same_v<U, int>)
            return "INT";
        else if constexpr (std::is_same_v<U, unsigned int>)
            return "UINT";
        else if constexpr (std::is_same_v<U, wchar_t>)
            return "UI2";
        else if constexpr (std::is_same_v<U, char>)
            return "I1";
        else if constexpr (std::is_same_v<U, long>)
            return "I4";
        else if constexpr (std::is_same_v<U, unsigned long>)
            return "UI4";
        else
            return std::string(std::is_signed_v<U> ? "I" : "UI") +
                   std::to_string(sizeof(U));
    }
}

// The expected side of RecordsMatchTheHeader. With each field folded into one string, a single
// vector comparison covers the number of fields, their order, names, offsets and types, and a
// failure prints them readably.
struct RecordCase {
    const char *name;
    unsigned long size;
    unsigned short alignment;
    std::vector<std::string> fields; // "name@offset:type"
};

// Builds the same text that the record test assembles from a VARDESC. For example, dwMajorVersion
// in DLLVERSIONINFO, a DWORD after one other DWORD, becomes "dwMajorVersion@4:UI4". Both sides
// have to change together if the format changes.
#define FIELD(record, field)                                                   \
    std::string(#field) + "@" + std::to_string(offsetof(record, field)) +      \
        ":" + Describe<decltype(record::field)>()
// sizeof and alignof yield size_t, wider than the members they initialise on x86_64. Braces accept
// that because both are constants that fit; a value computed at run time would be rejected as
// narrowing.
#define RECORD(record, ...)                                                    \
    RecordCase {                                                               \
#record, sizeof(record), alignof(record), {                            \
            __VA_ARGS__                                                        \
        }                                                                      \
    }

// Every record of the type library with every field in the header's order.
const std::vector<RecordCase> &Records() {
    // Built on the first call and kept until the program ends. The order of the records does not
    // matter, as they are looked up by name, but the fields within one are compared in sequence.
    static const std::vector<RecordCase> records = {
        RECORD(DLLVERSIONINFO, FIELD(DLLVERSIONINFO, cbSize),
               FIELD(DLLVERSIONINFO, dwMajorVersion),
               FIELD(DLLVERSIONINFO, dwMinorVersion),
               FIELD(DLLVERSIONINFO, dwBuildNumber),
               FIELD(DLLVERSIONINFO, dwPlatformID)),
        RECORD(INITDATAA, FIELD(INITDATAA, dwSize),
               FIELD(INITDATAA, dwVersionMajor),
               FIELD(INITDATAA, dwVersionMinor),
               FIELD(INITDATAA, dwVersionBuild), FIELD(INITDATAA, dwOptions),
               FIELD(INITDATAA, dwReserved1), FIELD(INITDATAA, dwReserved2),
               FIELD(INITDATAA, szDescription)),
        RECORD(INITDATAW, FIELD(INITDATAW, dwSize),
               FIELD(INITDATAW, dwVersionMajor),
               FIELD(INITDATAW, dwVersionMinor),
               FIELD(INITDATAW, dwVersionBuild), FIELD(INITDATAW, dwOptions),
               FIELD(INITDATAW, dwReserved1), FIELD(INITDATAW, dwReserved2),
               FIELD(INITDATAW, szDescription)),
        RECORD(SECURITYCREDENTIALSA, FIELD(SECURITYCREDENTIALSA, dwSize),
               FIELD(SECURITYCREDENTIALSA, dwProtocol),
               FIELD(SECURITYCREDENTIALSA, dwOptions),
               FIELD(SECURITYCREDENTIALSA, dwReserved1),
               FIELD(SECURITYCREDENTIALSA, dwReserved2),
               FIELD(SECURITYCREDENTIALSA, lpszUserName),
               FIELD(SECURITYCREDENTIALSA, lpszPassword),
               FIELD(SECURITYCREDENTIALSA, lpszCertStore),
               FIELD(SECURITYCREDENTIALSA, lpszCertName),
               FIELD(SECURITYCREDENTIALSA, dwReserved3)),
        RECORD(SECURITYCREDENTIALSW, FIELD(SECURITYCREDENTIALSW, dwSize),
               FIELD(SECURITYCREDENTIALSW, dwProtocol),
               FIELD(SECURITYCREDENTIALSW, dwOptions),
               FIELD(SECURITYCREDENTIALSW, dwReserved1),
               FIELD(SECURITYCREDENTIALSW, dwReserved2),
               FIELD(SECURITYCREDENTIALSW, lpszUserName),
               FIELD(SECURITYCREDENTIALSW, lpszPassword),
               FIELD(SECURITYCREDENTIALSW, lpszCertStore),
               FIELD(SECURITYCREDENTIALSW, lpszCertName),
               FIELD(SECURITYCREDENTIALSW, dwReserved3)),
        RECORD(SYSTEMTIME, FIELD(SYSTEMTIME, wYear), FIELD(SYSTEMTIME, wMonth),
               FIELD(SYSTEMTIME, wDayOfWeek), FIELD(SYSTEMTIME, wDay),
               FIELD(SYSTEMTIME, wHour), FIELD(SYSTEMTIME, wMinute),
               FIELD(SYSTEMTIME, wSecond), FIELD(SYSTEMTIME, wMilliseconds)),
        RECORD(SECURITYINFOA, FIELD(SECURITYINFOA, dwSize),
               FIELD(SECURITYINFOA, dwProtocol), FIELD(SECURITYINFOA, dwCipher),
               FIELD(SECURITYINFOA, dwCipherStrength),
               FIELD(SECURITYINFOA, dwHash),
               FIELD(SECURITYINFOA, dwHashStrength),
               FIELD(SECURITYINFOA, dwKeyExchange),
               FIELD(SECURITYINFOA, dwCertStatus),
               FIELD(SECURITYINFOA, stCertIssued),
               FIELD(SECURITYINFOA, stCertExpires),
               FIELD(SECURITYINFOA, lpszCertIssuer),
               FIELD(SECURITYINFOA, lpszCertSubject)),
        RECORD(SECURITYINFOW, FIELD(SECURITYINFOW, dwSize),
               FIELD(SECURITYINFOW, dwProtocol), FIELD(SECURITYINFOW, dwCipher),
               FIELD(SECURITYINFOW, dwCipherStrength),
               FIELD(SECURITYINFOW, dwHash),
               FIELD(SECURITYINFOW, dwHashStrength),
               FIELD(SECURITYINFOW, dwKeyExchange),
               FIELD(SECURITYINFOW, dwCertStatus),
               FIELD(SECURITYINFOW, stCertIssued),
               FIELD(SECURITYINFOW, stCertExpires),
               FIELD(SECURITYINFOW, lpszCertIssuer),
               FIELD(SECURITYINFOW, lpszCertSubject)),
        RECORD(SMTPTRANSFERSTATUS, FIELD(SMTPTRANSFERSTATUS, dwBytesTotal),
               FIELD(SMTPTRANSFERSTATUS, dwBytesCopied),
               FIELD(SMTPTRANSFERSTATUS, dwBytesPerSecond),
               FIELD(SMTPTRANSFERSTATUS, dwTimeElapsed),
               FIELD(SMTPTRANSFERSTATUS, dwTimeEstimated)),
    };
    return records;
}

#undef RECORD
#undef FIELD

// The expected side of ConstantGroupsMatchTheHeader. The order of the constants counts there,
// since the whole vector is compared with the enum's members in sequence.
struct GroupCase {
    const char *name;
    std::vector<std::string> constants; // "NAME=value", 32 bits signed
};

// The # operator takes the argument unexpanded, so the text holds the constant's name while the
// second use gives its value. The cast to LONG matches the VT_I4 conversion on the library side:
// 0xFFFFFFFF becomes "-1" and 0x80000001 becomes "-2147483647".
#define C(name) std::string(#name "=") + std::to_string((LONG)(name))

// Every constant group of the header, in the header's order, and the codes
// of the error list. (The header's stand-ins for Windows' own constants,
// such as DLLVER_PLATFORM_WINDOWS, are not among them.)
const std::vector<GroupCase> &Groups() {
    // WL_ERROR has to stay last: the constants test reads it through Groups().back() to check that
    // the included list was not empty. The groups before it may stand in any order, as they are
    // found by name.
    static const std::vector<GroupCase> groups = {
        {"SMTP_GENERAL",
         {C(INVALID_CLIENT), C(SMTP_ERROR), C(SMTP_PORT_DEFAULT),
          C(SMTP_PORT_SECURE), C(SMTP_TIMEOUT)}},
        {"SMTP_INIT", {C(SMTP_INIT_DEFAULT), C(SMTP_INIT_STARTUP)}},
        {"SMTP_OPTION",
         {C(SMTP_OPTION_NONE), C(SMTP_OPTION_EXTENDED), C(SMTP_OPTION_SECURE),
          C(SMTP_OPTION_SECURE_NOEXT)}},
        {"SMTP_EXTOPT",
         {C(SMTP_EXTOPT_EXPN), C(SMTP_EXTOPT_VRFY), C(SMTP_EXTOPT_DSN),
          C(SMTP_EXTOPT_SIZE), C(SMTP_EXTOPT_ETRN), C(SMTP_EXTOPT_8BITMIME),
          C(SMTP_EXTOPT_AUTHLOGIN), C(SMTP_EXTOPT_STARTTLS),
          C(SMTP_EXTOPT_PIPELINING), C(SMTP_EXTOPT_AUTHPLAIN),
          C(SMTP_EXTOPT_XOAUTH2)}},
        {"SMTP_DELIVERY",
         {C(SMTP_NOTIFY_DEFAULT), C(SMTP_NOTIFY_NEVER), C(SMTP_NOTIFY_SUCCESS),
          C(SMTP_NOTIFY_FAILURE), C(SMTP_NOTIFY_DELAY), C(SMTP_RETURN_HEADERS),
          C(SMTP_RETURN_MESSAGE)}},
        {"SMTP_MESSAGE",
         {C(SMTP_MESSAGE_DEFAULT), C(SMTP_MESSAGE_MEMORY), C(SMTP_MESSAGE_FILE),
          C(SMTP_MESSAGE_CLIPBOARD), C(SMTP_MESSAGE_HGLOBAL)}},
        {"SMTP_AUTH",
         {C(SMTP_AUTH_DEFAULT), C(SMTP_AUTH_LOGIN), C(SMTP_AUTH_PLAIN),
          C(SMTP_AUTH_XOAUTH2), C(SMTP_AUTH_AUTO)}},
        {"SMTP_STATUS",
         {C(SMTP_STATUS_UNUSED), C(SMTP_STATUS_IDLE), C(SMTP_STATUS_CONNECT),
          C(SMTP_STATUS_READ), C(SMTP_STATUS_WRITE),
          C(SMTP_STATUS_DISCONNECT)}},
        {"SMTP_EVENT",
         {C(SMTP_EVENT_CONNECT), C(SMTP_EVENT_DISCONNECT), C(SMTP_EVENT_READ),
          C(SMTP_EVENT_WRITE), C(SMTP_EVENT_TIMEOUT), C(SMTP_EVENT_CANCEL),
          C(SMTP_EVENT_COMMAND), C(SMTP_EVENT_PROGRESS)}},
        {"SECURITY_PROTOCOL",
         {C(SECURITY_PROTOCOL_NONE), C(SECURITY_PROTOCOL_SSL2),
          C(SECURITY_PROTOCOL_SSL3), C(SECURITY_PROTOCOL_PCT1),
          C(SECURITY_PROTOCOL_TLS1), C(SECURITY_PROTOCOL_UNKNOWN),
          C(SECURITY_PROTOCOL_SSL), C(SECURITY_PROTOCOL_PCT),
          C(SECURITY_PROTOCOL_TLS), C(SECURITY_PROTOCOL_DEFAULT)}},
        {"SECURITY_CIPHER",
         {C(SECURITY_CIPHER_NONE), C(SECURITY_CIPHER_RC2),
          C(SECURITY_CIPHER_RC4), C(SECURITY_CIPHER_DES),
          C(SECURITY_CIPHER_DES3), C(SECURITY_CIPHER_SKIPJACK),
          C(SECURITY_CIPHER_UNKNOWN)}},
        {"SECURITY_HASH",
         {C(SECURITY_HASH_NONE), C(SECURITY_HASH_MD5), C(SECURITY_HASH_SHA),
          C(SECURITY_HASH_UNKNOWN)}},
        {"SECURITY_KEYEX",
         {C(SECURITY_KEYEX_NONE), C(SECURITY_KEYEX_RSA), C(SECURITY_KEYEX_KEA),
          C(SECURITY_KEYEX_DH), C(SECURITY_KEYEX_UNKNOWN)}},
        {"SECURITY_CERTIFICATE",
         {C(SECURITY_CERTIFICATE_NONE), C(SECURITY_CERTIFICATE_VALID),
          C(SECURITY_CERTIFICATE_NOMATCH), C(SECURITY_CERTIFICATE_EXPIRED),
          C(SECURITY_CERTIFICATE_REVOKED), C(SECURITY_CERTIFICATE_UNTRUSTED),
          C(SECURITY_CERTIFICATE_INVALID)}},
        {"SECURITY_CERTSTORE",
         {C(SECURITY_CERTSTORE_USER), C(SECURITY_CERTSTORE_MACHINE),
          C(SECURITY_CERTSTORE_PFXFILE)}},
        {"TRACE",
         {C(TRACE_DEFAULT), C(TRACE_INFO), C(TRACE_ERROR), C(TRACE_WARNING),
          C(TRACE_HEXDUMP)}},
        // The names of the error list (error_names.inc, which the build
        // makes from it); the values are smtperrors.h's.
        {"WL_ERROR",
         {
// (Not through C: an argument passed on is expanded before C names it.)
#define SMTP_ERROR_NAME(name)                                                  \
    std::string(#name "=") + std::to_string((LONG)(name)),
#include "error_names.inc"
#undef SMTP_ERROR_NAME
         }},
    };
    return groups;
}

#undef C

// The parts of a function type: return type and parameter types. Only a
// __stdcall function matches (on x86_64 every function does).
template <typename F> struct Signature;
// The primary template above has no definition, so on i686 a function declared with another
// calling convention stops the build instead of being described wrongly.
template <typename R, typename... A> struct Signature<R WINAPI(A...)> {
    static std::string Returns() {
        return Describe<R>();
    }
    static std::vector<std::string> Params() {
        // The pack expands in parameter order, and a function without parameters gives an empty
        // vector. Types are those of the function type, where a top-level const on a parameter has
        // already dropped away.
        return {Describe<A>()...};
    }
};

// Joins three sources: name is looked up against the type library, entry against the export list
// for the ordinal, and the described types come from the header's declaration of entry.
struct FunctionCase {
    const char *name;  // in module Functions
    const char *entry; // the export it is bound to
    std::string returns;
    std::vector<std::string> params;
};

// decltype only inspects the declaration, so the entry point is neither called nor needed by the
// linker. #name takes the plain name unexpanded, which keeps it intact even if a header defines it
// as a macro for the A or W form.
#define FUNCTION(name, entry)                                                  \
    FunctionCase {                                                             \
#name, #entry, Signature < decltype(entry)> ::Returns(),               \
            Signature < decltype(entry)> ::Params()                            \
    }

// Every function of module Functions, with the export it is bound to.
const std::vector<FunctionCase> &Functions() {
    // The lambda runs once, so the list can be patched before it becomes const. Without the patch
    // DllGetVersion would be expected to return I4, while DescribeDesc reports VT_HRESULT as
    // HRESULT.
    static const std::vector<FunctionCase> functions = [] {
        std::vector<FunctionCase> list = {
            FUNCTION(DllGetVersion, DllGetVersion),
            FUNCTION(SmtpInitialize, SmtpInitializeA),
            FUNCTION(SmtpInitializeEx, SmtpInitializeExA),
            FUNCTION(SmtpUninitialize, SmtpUninitialize),
            FUNCTION(SmtpAddRecipient, SmtpAddRecipientA),
            FUNCTION(SmtpAppendMessage, SmtpAppendMessageA),
            FUNCTION(SmtpAsyncConnect, SmtpAsyncConnectA),
            FUNCTION(SmtpAttachThread, SmtpAttachThread),
            FUNCTION(SmtpAuthenticate, SmtpAuthenticateA),
            FUNCTION(SmtpCancel, SmtpCancel),
            FUNCTION(SmtpCloseMessage, SmtpCloseMessage),
            FUNCTION(SmtpCommand, SmtpCommandA),
            FUNCTION(SmtpConnect, SmtpConnectA),
            FUNCTION(SmtpCreateMessage, SmtpCreateMessageA),
            FUNCTION(SmtpCreateSecurityCredentials,
                     SmtpCreateSecurityCredentialsA),
            FUNCTION(SmtpDeleteSecurityCredentials,
                     SmtpDeleteSecurityCredentialsA),
            FUNCTION(SmtpDisableEvents, SmtpDisableEvents),
            FUNCTION(SmtpDisconnect, SmtpDisconnect),
            FUNCTION(SmtpEnableEvents, SmtpEnableEvents),
            FUNCTION(SmtpEnableEventsEx, SmtpEnableEventsEx),
            FUNCTION(SmtpExpandAddress, SmtpExpandAddressA),
            FUNCTION(SmtpFreezeEvents, SmtpFreezeEvents),
            FUNCTION(SmtpGetCurrentDate, SmtpGetCurrentDateA),
            FUNCTION(SmtpGetDeliveryOptions, SmtpGetDeliveryOptions),
            FUNCTION(SmtpGetErrorString, SmtpGetErrorStringA),
            FUNCTION(SmtpGetExtendedOptions, SmtpGetExtendedOptions),
            FUNCTION(SmtpGetLastError, SmtpGetLastError),
            FUNCTION(SmtpGetResultCode, SmtpGetResultCode),
            FUNCTION(SmtpGetResultString, SmtpGetResultStringA),
            FUNCTION(SmtpGetSecurityInformation, SmtpGetSecurityInformationA),
            FUNCTION(SmtpGetStatus, SmtpGetStatus),
            FUNCTION(SmtpGetTimeout, SmtpGetTimeout),
            FUNCTION(SmtpGetTransferStatus, SmtpGetTransferStatus),
            FUNCTION(SmtpIsBlocking, SmtpIsBlocking),
            FUNCTION(SmtpIsReadable, SmtpIsReadable),
            FUNCTION(SmtpIsWritable, SmtpIsWritable),
            FUNCTION(SmtpRegisterEvent, SmtpRegisterEvent),
            FUNCTION(SmtpReset, SmtpReset),
            FUNCTION(SmtpSendMessage, SmtpSendMessageA),
            FUNCTION(SmtpSetDeliveryOptions, SmtpSetDeliveryOptions),
            FUNCTION(SmtpSetLastError, SmtpSetLastError),
            FUNCTION(SmtpSetTimeout, SmtpSetTimeout),
            FUNCTION(SmtpVerifyAddress, SmtpVerifyAddressA),
            FUNCTION(SmtpWrite, SmtpWrite),
            FUNCTION(SmtpIsConnected, SmtpIsConnected),
            FUNCTION(SmtpEnableTrace, SmtpEnableTraceA),
            FUNCTION(SmtpDisableTrace, SmtpDisableTrace),
        };
        // The header's HRESULT is a LONG to the compiler; the type library
        // keeps its own type for it.
        for (FunctionCase &function : list)
            if (std::string(function.name) == "DllGetVersion")
                function.returns = "HRESULT";
        return list;
    }();
    return functions;
}

#undef FUNCTION

// ---------------------------------------------------------------------------
// What the type library says
// ---------------------------------------------------------------------------

template <typename T> class Ref {
  public:
    // Holds one COM reference and releases it on every way out of a scope, including the early
    // return of a failed ASSERT.
    Ref() = default;
    // Copying is ruled out because a copy would not add a reference, and both destructors would
    // then release the same one.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() {
        if (p_ != nullptr)
            p_->Release();
    }
    // For calls that return an interface through a pointer argument. It does not release what is
    // already held, so it is for an empty Ref only, as at each use here; a second call into the
    // same Ref would lose the first reference.
    T **out() {
        return &p_;
    }
    // Takes over the caller's reference without AddRef, which suits Find, whose result already
    // carries one. Passing null just empties the Ref. The pointer must not be the one already
    // held, since that one is released first.
    void reset(T *p) {
        if (p_ != nullptr)
            p_->Release();
        p_ = p;
    }
    T *operator->() const {
        return p_;
    }
    T *get() const {
        return p_;
    }

  private:
    T *p_ = nullptr;
};

// A type info's TYPEATTR for the lifetime of the object.
class TypeAttr {
  public:
    // A constructor cannot use ASSERT, so failure is kept as a null pointer for ok() to report.
    // info is borrowed without AddRef, and the destructor calls it again to give the attributes
    // back. The tests declare the owning Ref first, so it is destroyed after this object.
    explicit TypeAttr(ITypeInfo *info) : info_(info) {
        if (FAILED(info->GetTypeAttr(&attr_)))
            attr_ = nullptr;
    }
    TypeAttr(const TypeAttr &) = delete;
    TypeAttr &operator=(const TypeAttr &) = delete;
    ~TypeAttr() {
        if (attr_ != nullptr)
            info_->ReleaseTypeAttr(attr_);
    }
    // Does not check for null: ask ok() before the first use.
    const TYPEATTR *operator->() const {
        return attr_;
    }
    bool ok() const {
        return attr_ != nullptr;
    }

  private:
    ITypeInfo *info_;
    TYPEATTR *attr_ = nullptr;
};

// Takes ownership of the BSTR and frees it, so a string may be passed once and not touched
// afterwards. Null gives an empty result, which is why the callers start their BSTR variables at
// nullptr.
std::string Narrow(BSTR text) {
    std::string result;
    // Each UTF-16 unit is cut to a char, which is exact for the ASCII identifiers compared here.
    // The length comes from SysStringLen, so the loop does not depend on a terminator.
    for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i)
        result += (char)text[i];
    SysFreeString(text);
    return result;
}

// With the default MEMBERID_NIL this gives the name of the type itself; with a memid, that of a
// field, constant or function. A failed call yields "?", which shows up as a mismatch in the
// comparison instead of ending the test.
std::string NameOf(ITypeInfo *info, MEMBERID id = MEMBERID_NIL) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)))
        return "?";
    return Narrow(name);
}

// A TYPEDESC in the notation of Describe; an alias stands for its type.
std::string DescribeDesc(ITypeInfo *info, const TYPEDESC &desc) {
    // The texts have to stay the same as those in Describe. VT_INT and VT_I4 are kept apart, as
    // int and long are there, so a library that swapped them would fail although the sizes agree.
    static const struct {
        VARTYPE vt;
        const char *name;
    } kSimple[] = {
        {VT_I1, "I1"},       {VT_UI1, "UI1"},       {VT_I2, "I2"},
        {VT_UI2, "UI2"},     {VT_I4, "I4"},         {VT_UI4, "UI4"},
        {VT_I8, "I8"},       {VT_UI8, "UI8"},       {VT_INT, "INT"},
        {VT_UINT, "UINT"},   {VT_VOID, "VOID"},     {VT_HRESULT, "HRESULT"},
        {VT_LPSTR, "LPSTR"}, {VT_LPWSTR, "LPWSTR"},
    };
    switch (desc.vt) {
    case VT_PTR:
        // Recursion unwraps one level per pointer. A pointer to VT_I1 comes out as PTR(I1) and not
        // LPSTR, so text passes only if the library declares it as VT_LPSTR or VT_LPWSTR.
        return "PTR(" + DescribeDesc(info, *desc.lptdesc) + ")";
    case VT_CARRAY: {
        // Gives each dimension its own brackets ahead of the element type: one dimension of 132
        // elements of VT_I1 reads "CARRAY[132](I1)". Only the element counts are printed, not the
        // lower bounds.
        const ARRAYDESC *array = desc.lpadesc;
        std::string bounds;
        for (USHORT i = 0; i < array->cDims; ++i)
            bounds += "[" + std::to_string(array->rgbounds[i].cElements) + "]";
        return "CARRAY" + bounds + "(" + DescribeDesc(info, array->tdescElem) +
               ")";
    }
    case VT_USERDEFINED: {
        Ref<ITypeInfo> ref;
        if (FAILED(info->GetRefTypeInfo(desc.hreftype, ref.out())))
            return "USERDEFINED ?";
        TypeAttr attr(ref.get());
        // The alias target is described through ref and not info, because an hreftype means
        // something only to the type info that contains it. An alias of an alias is followed by
        // the same recursion until a real type is reached.
        if (attr.ok() && attr->typekind == TKIND_ALIAS)
            return DescribeDesc(ref.get(), attr->tdescAlias);
        return "USERDEFINED " + NameOf(ref.get());
    }
    default:
        for (const auto &simple : kSimple)
            if (simple.vt == desc.vt)
                return simple.name;
        // An unlisted type keeps its number, so VT_BOOL would read "VT11". That matches nothing
        // Describe produces, and the failure message shows which type was found.
        return "VT" + std::to_string(desc.vt);
    }
}

class TypeLib : public testing::Test {
  protected:
    // Loads the library once for all the tests in the suite. REGKIND_NONE keeps LoadTypeLibEx from
    // registering it on the machine. A failure is only recorded as null here and reported by
    // SetUp.
    static void SetUpTestSuite() {
        HRESULT hr =
            LoadTypeLibEx(SmtpLibraryPathW().c_str(), REGKIND_NONE, &library_);
        if (FAILED(hr))
            library_ = nullptr;
    }
    static void TearDownTestSuite() {
        if (library_ != nullptr)
            library_->Release();
        library_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests and Find use
        // library_ without checking it again.
        ASSERT_NE(nullptr, library_)
            << "LoadTypeLibEx found no type library in smtpclient.dll";
    }

    // The type info of that name, or nullptr.
    static ITypeInfo *Find(const std::string &name, TYPEKIND kind) {
        for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
            ITypeInfo *info = nullptr;
            if (FAILED(library_->GetTypeInfo(i, &info)))
                continue;
            TypeAttr attr(info);
            // Name and kind must both match, so an enum does not pass for a record of the same
            // name. The reference obtained from GetTypeInfo goes to the caller, who has to release
            // it; the tests hand it straight to Ref::reset.
            if (NameOf(info) == name && attr.ok() && attr->typekind == kind)
                return info;
            info->Release();
        }
        return nullptr;
    }

    static ITypeLib *library_;
};

ITypeLib *TypeLib::library_ = nullptr;

// The library's name and version, the pointer size it was made for, and
// nothing in it beyond the records, the groups and module Functions.
TEST_F(TypeLib, LibraryHoldsExactlyTheInterface) {
    TLIBATTR *attr = nullptr;
    ASSERT_EQ(S_OK, library_->GetLibAttr(&attr));
    EXPECT_EQ(SMTPCLIENT_VERSION_MAJOR, attr->wMajorVerNum);
    EXPECT_EQ(SMTPCLIENT_VERSION_MINOR, attr->wMinorVerNum);
#ifdef _WIN64
    // The expected system kind follows the pointer size this test program is built with, so the
    // program and the DLL have to be of the same architecture.
    EXPECT_EQ(SYS_WIN64, attr->syskind);
#else
    EXPECT_EQ(SYS_WIN32, attr->syskind);
#endif
    library_->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    ASSERT_EQ(S_OK,
              library_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ("SmtpClientLib", Narrow(name));

    // Both lists are sorted before the comparison, so the order of types in the library is free,
    // while a missing, extra or repeated one still makes them differ.
    std::vector<std::string> expected;
    for (const RecordCase &record : Records())
        expected.push_back(std::string("record ") + record.name);
    for (const GroupCase &group : Groups())
        expected.push_back(std::string("enum ") + group.name);
    expected.push_back("module Functions");
    std::vector<std::string> actual;
    for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
        Ref<ITypeInfo> info;
        ASSERT_EQ(S_OK, library_->GetTypeInfo(i, info.out()));
        TypeAttr attr(info.get());
        ASSERT_TRUE(attr.ok());
        // Any further kind, such as an alias or an interface, becomes "other ...". No expected
        // entry starts that way, so its mere presence fails the test.
        const char *kind = attr->typekind == TKIND_RECORD   ? "record "
                           : attr->typekind == TKIND_ENUM   ? "enum "
                           : attr->typekind == TKIND_MODULE ? "module "
                                                            : "other ";
        actual.push_back(kind + NameOf(info.get()));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(expected, actual);
}

// Size, alignment and every field's name, offset and type, on i686 and
// x86_64 alike as the compiler lays the header's records out.
TEST_F(TypeLib, RecordsMatchTheHeader) {
    for (const RecordCase &record : Records()) {
        SCOPED_TRACE(record.name);
        Ref<ITypeInfo> info;
        info.reset(Find(record.name, TKIND_RECORD));
        ASSERT_NE(nullptr, info.get());
        TypeAttr attr(info.get());
        ASSERT_TRUE(attr.ok());
        EXPECT_EQ(record.size, attr->cbSizeInstance);
        EXPECT_EQ(record.alignment, attr->cbAlignment);
        std::vector<std::string> fields;
        // Fields are read in the library's own order, which must be that of the header. The loop
        // builds the strings only; the comparison after it then shows the complete list and not
        // just the first difference.
        for (WORD i = 0; i < attr->cVars; ++i) {
            VARDESC *var = nullptr;
            ASSERT_EQ(S_OK, info->GetVarDesc(i, &var));
            // oInst shares a union with the pointer to a constant's value, and only for
            // VAR_PERINSTANCE does it hold the field's offset.
            EXPECT_EQ(VAR_PERINSTANCE, var->varkind);
            fields.push_back(NameOf(info.get(), var->memid) + "@" +
                             std::to_string(var->oInst) + ":" +
                             DescribeDesc(info.get(), var->elemdescVar.tdesc));
            // The name, offset and type have been copied into the string by now; nothing may use
            // var after this.
            info->ReleaseVarDesc(var);
        }
        EXPECT_EQ(record.fields, fields);
    }
}

// Each group is an enum of its constants with the header's values (as 32
// bits: the error codes above 0x7FFFFFFF are negative there).
TEST_F(TypeLib, ConstantGroupsMatchTheHeader) {
    for (const GroupCase &group : Groups()) {
        SCOPED_TRACE(group.name);
        Ref<ITypeInfo> info;
        info.reset(Find(group.name, TKIND_ENUM));
        ASSERT_NE(nullptr, info.get());
        TypeAttr attr(info.get());
        ASSERT_TRUE(attr.ok());
        std::vector<std::string> constants;
        for (WORD i = 0; i < attr->cVars; ++i) {
            VARDESC *var = nullptr;
            ASSERT_EQ(S_OK, info->GetVarDesc(i, &var));
            // Fatal, unlike most checks on a member, because lpvarValue is read next. It shares a
            // union with oInst and is a valid pointer only for VAR_CONST.
            ASSERT_EQ(VAR_CONST, var->varkind);
            VARIANT value;
            // VariantChangeType requires an initialised destination. Converting to VT_I4 makes the
            // result independent of the integer type the library stored the constant in, and such
            // a value owns no memory that would need VariantClear.
            VariantInit(&value);
            ASSERT_EQ(S_OK,
                      VariantChangeType(&value, var->lpvarValue, 0, VT_I4));
            constants.push_back(NameOf(info.get(), var->memid) + "=" +
                                std::to_string(V_I4(&value)));
            info->ReleaseVarDesc(var);
        }
        EXPECT_EQ(group.constants, constants);
    }
    // The error group's names were read from the list (error_names.inc is
    // not empty).
    EXPECT_GT(Groups().back().constants.size(), 100u);
}

// Every function under its name without suffix, __stdcall, with the
// parameter types of the 8-bit entry point, bound to that export's ordinal.
TEST_F(TypeLib, FunctionsAreTheEightBitEntryPoints) {
    Ref<ITypeInfo> info;
    info.reset(Find("Functions", TKIND_MODULE));
    ASSERT_NE(nullptr, info.get());
    TypeAttr attr(info.get());
    ASSERT_TRUE(attr.ok());
    // The counts are compared first because the loop starts from the library's functions: it would
    // notice an unknown one, but not that one of the table is missing.
    ASSERT_EQ(Functions().size(), (size_t)attr->cFuncs);

    for (WORD i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC *func = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &func));
        std::string name = NameOf(info.get(), func->memid);
        SCOPED_TRACE(name);
        // Looks up by name, so the order of functions in the module is free. The iterator and the
        // reference taken from it stay valid because Functions() returns the same static vector on
        // each call.
        auto found = std::find_if(Functions().begin(), Functions().end(),
                                  [&](const FunctionCase &function) {
                                      return name == function.name;
                                  });
        if (found == Functions().end()) {
            // Non-fatal, so the remaining functions are still checked. The description has to be
            // released here, since continue skips the release at the end of the loop.
            ADD_FAILURE() << "a function the header does not declare";
            info->ReleaseFuncDesc(func);
            continue;
        }
        const FunctionCase &expected = *found;
        EXPECT_EQ(CC_STDCALL, func->callconv);
        EXPECT_EQ(FUNC_STATIC, func->funckind);
        // For a function, elemdescFunc describes the return type; the parameters are in the
        // separate array read below.
        EXPECT_EQ(expected.returns,
                  DescribeDesc(info.get(), func->elemdescFunc.tdesc));
        std::vector<std::string> params;
        for (SHORT p = 0; p < func->cParams; ++p)
            params.push_back(
                DescribeDesc(info.get(), func->lprgelemdescParam[p].tdesc));
        EXPECT_EQ(expected.params, params);

        BSTR dll = nullptr, entry = nullptr;
        WORD ordinal = 0;
        // The binding is not part of the FUNCDESC and has to be asked for by memid. Both returned
        // strings belong to the caller; Narrow frees them in the checks that follow.
        ASSERT_EQ(S_OK, info->GetDllEntry(func->memid, INVOKE_FUNC, &dll,
                                          &entry, &ordinal));
        EXPECT_EQ("smtpclient.dll", Narrow(dll));
        EXPECT_EQ("", Narrow(entry)); // bound by ordinal only
        // The ordinal is found by the export's name, such as SmtpConnectA, and not by the
        // library's SmtpConnect. If the export list lacks the name this stays 0, and any other
        // ordinal in the library then fails the comparison.
        unsigned expected_ordinal = 0;
        for (unsigned e = 0; e < kExportCount; ++e)
            if (std::string(kExports[e].name) == expected.entry)
                expected_ordinal = kExports[e].ordinal;
        EXPECT_EQ(expected_ordinal, (unsigned)ordinal) << expected.entry;
        info->ReleaseFuncDesc(func);
    }
}

// The table above leaves out no export: each one is in it, or is the wide
// form of one that is.
TEST_F(TypeLib, FunctionTableCoversEveryExport) {
    // Compares with entry and not name, because exports carry the A suffix that the names in
    // module Functions leave out.
    auto bound = [](const std::string &entry) {
        for (const FunctionCase &function : Functions())
            if (entry == function.entry)
                return true;
        return false;
    };
    for (unsigned e = 0; e < kExportCount; ++e) {
        std::string name = kExports[e].name;
        // SmtpConnectW, for example, is looked up as SmtpConnectA, found, and skipped. A name that
        // ends in W without such a counterpart is not skipped: it goes on to the check below and
        // must be in the table itself.
        if (name.back() == 'W' && bound(name.substr(0, name.size() - 1) + "A"))
            continue;
        EXPECT_TRUE(bound(name)) << name;
    }
}

} // namespace
