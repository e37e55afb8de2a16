// sockbackend_test.cpp - the resolver error translation of the socket
// module's POSIX side. This file sees the POSIX resolver header, so it
// cannot see <winsock.h>: the Winsock numbers are written out.
#include "sockbackend.h"

#include <gtest/gtest.h>

#include <netdb.h>

namespace {

TEST(SockBackend, ResolverErrorsMapToWinsockNumbers) {
    struct {
        int nHostError;
        int nAddrInfoError;
        int nWsaError;
    } cases[] = {
        {HOST_NOT_FOUND, EAI_NONAME, 11001}, // WSAHOST_NOT_FOUND
        {TRY_AGAIN, EAI_AGAIN, 11002},       // WSATRY_AGAIN
        {NO_RECOVERY, EAI_FAIL, 11003},      // WSANO_RECOVERY
        {NO_DATA, EAI_NODATA, 11004},        // WSANO_DATA
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.nWsaError, PosixMapHostError(c.nHostError));
        EXPECT_EQ(c.nWsaError, PosixMapAddrInfoError(c.nAddrInfoError));
    }
    EXPECT_EQ(0, PosixMapHostError(0));
    EXPECT_EQ(0, PosixMapAddrInfoError(0));
}

} // namespace
