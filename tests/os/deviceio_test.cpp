/*
 * Drives a named device through its whole life: mount an endpoint under a name, open it into a
 * handle, send control codes and close it. A successful open makes one session, a control call on
 * the handle ends in that session's echo or error, and closing the handle destroys the session.
 * Failures come back as a false or invalid result plus a last error, which has to be read on the
 * thread that made the call. The tests keep a shared pointer to the endpoint, so they can read its
 * counters and switch its refusal on between calls.
 */
#include "os/deviceio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Echoes its input and counts opens and closes.
struct EchoEndpoint : os::DeviceEndpoint {
    struct Session : os::DeviceSession {
        explicit Session(EchoEndpoint& owner) : owner(owner) {}
        // Closes are counted nowhere else, so a count of 1 shows that CloseHandle destroyed the
        // session. The owner must outlive its sessions.
        ~Session() override { ++owner.closes; }
        bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                     uint32_t* bytes_returned, uint32_t* error) override {
            // The size test comes before the copy, because memcpy writes input_size bytes whatever
            // the output holds.
            if (code != 0x1234 || output_size < input_size) {
                *error = os::kErrorInvalidParameter;
                return false;
            }
            std::memcpy(output, input, input_size);
            *bytes_returned = input_size;
            return true;
        }
        EchoEndpoint& owner;
    };
    std::unique_ptr<os::DeviceSession> Open(uint32_t, uint32_t, uint32_t* error) override {
        // A refused open returns before the counter is raised, so opens counts sessions made, not
        // attempts.
        if (refuse) {
            *error = os::kErrorAccessDenied;
            return nullptr;
        }
        ++opens;
        return std::make_unique<Session>(*this);
    }
    bool refuse = false;
    int opens = 0;
    int closes = 0;
};

TEST(DeviceIo, OpensByNameWithoutRegardToCaseAndControls) {
    auto echo = std::make_shared<EchoEndpoint>();
    os::MountDevice("\\\\.\\Echo", echo);
    os::Handle handle = os::CreateFile("\\\\.\\ECHO", os::kGenericRead | os::kGenericWrite, 0, os::kOpenExisting, 0);
    ASSERT_NE(handle, os::kInvalidHandle);
    char out[4] = {};
    // Starts at a value the echo cannot give, so the 3 read below must have been written by the
    // call.
    uint32_t returned = 99;
    EXPECT_TRUE(os::DeviceIoControl(handle, 0x1234, "abc", 3, out, sizeof out, &returned));
    EXPECT_EQ(returned, 3u);
    // The echo copies three bytes without a terminator; the zeroed fourth byte of the buffer ends
    // the string.
    EXPECT_STREQ(out, "abc");
    EXPECT_FALSE(os::DeviceIoControl(handle, 0x9999, "abc", 3, out, sizeof out, &returned));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidParameter);
    EXPECT_TRUE(os::CloseHandle(handle));
    EXPECT_EQ(echo->opens, 1);
    EXPECT_EQ(echo->closes, 1);
}

TEST(DeviceIo, ClosedUnknownAndMissingFailWithWin32Codes) {
    EXPECT_EQ(os::CreateFile("\\\\.\\Nothing", os::kGenericRead, 0, os::kOpenExisting, 0), os::kInvalidHandle);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);

    auto echo = std::make_shared<EchoEndpoint>();
    os::MountDevice("\\\\.\\Echo", echo);
    echo->refuse = true;
    EXPECT_EQ(os::CreateFile("\\\\.\\Echo", os::kGenericRead, 0, os::kOpenExisting, 0), os::kInvalidHandle);
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    echo->refuse = false;

    os::Handle first = os::CreateFile("\\\\.\\Echo", os::kGenericRead, 0, os::kOpenExisting, 0);
    ASSERT_TRUE(os::CloseHandle(first));
    os::Handle second = os::CreateFile("\\\\.\\Echo", os::kGenericRead, 0, os::kOpenExisting, 0);
    EXPECT_NE(first, second) << "handles are never reused";
    char out[4];
    uint32_t returned = 7;
    EXPECT_FALSE(os::DeviceIoControl(first, 0x1234, "a", 1, out, sizeof out, &returned));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
    // A call on a closed handle still resets the count, here from 7 to 0.
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(os::CloseHandle(first));
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
    EXPECT_TRUE(os::CloseHandle(second));
}

TEST(DeviceIo, LastErrorIsPerThread) {
    os::SetLastError(os::kErrorAccessDenied);
    uint32_t other = 0;
    // The join finishes before other is read, so the plain variable needs no lock.
    std::thread([&] {
        os::CreateFile("\\\\.\\Nothing", os::kGenericRead, 0, os::kOpenExisting, 0);
        other = os::GetLastError();
    }).join();
    EXPECT_EQ(other, os::kErrorFileNotFound);
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
}

}  // namespace
