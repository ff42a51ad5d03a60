/*
 * Two constant tables, each searched from the top, turn a Linux errno into a Win32 code and a
 * Win32 code into its English message. The two lookups chain: ENOTEMPTY gives 145, and 145 gives
 * "The directory is not empty." with a line end. Each code in the errno table, and the fallback 1,
 * has a row in the text table, so a translated errno has a message; a new errno row needs its text
 * row too. Nothing here changes at run time, so calls from several threads need no lock.
 */
#include "os/errortext.h"

#include <cerrno>

namespace os {
namespace {

struct ErrorText {
    uint32_t code;
    const char* text;
};

// The codes the library and the stand-in layer can meet.
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {298, "Too many posts were made to a semaphore."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {998, "Invalid access to memory location."},
    {1060, "The specified service does not exist as an installed service."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1168, "Element not found."},
    {1314, "A required privilege is not held by the client."},
    {1460, "This operation returned because the timeout period expired."},
    {1784, "The supplied user buffer is not valid for the requested operation."},
    {1921, "The name of the file cannot be resolved by the system."},
};

// Several errno values may share one code, so the mapping cannot be reversed: 5 stands for EACCES,
// EPERM and EISDIR.
struct ErrnoCode {
    int error;
    uint32_t code;
};

// On Linux EAGAIN has the value of EWOULDBLOCK and ENOTSUP that of EOPNOTSUPP, so those two are
// covered by the rows for 33 and 50.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 2},       {ENOTDIR, 3}, {EMFILE, 4},         {ENFILE, 4},   {EACCES, 5},   {EPERM, 5},
    {EISDIR, 5},       {EBADF, 6},   {ENOMEM, 8},         {EXDEV, 17},   {EROFS, 19},   {EIO, 1117},
    {EWOULDBLOCK, 33}, {ENOSYS, 50}, {EOPNOTSUPP, 50},    {EEXIST, 183}, {EINVAL, 87},  {ENOSPC, 112},
    {ENOTEMPTY, 145},  {EBUSY, 170}, {ENAMETOOLONG, 206}, {EINTR, 995},  {EFAULT, 998}, {ETIMEDOUT, 1460},
    {ELOOP, 1921},     {ENXIO, 2},   {ENODEV, 2},
};

}  // namespace

std::string SystemErrorText(uint32_t code) {
    for (const ErrorText& row : kErrorTexts) {
        // The text goes out as stored, so the %1 of code 193 stays unexpanded in the message.
        if (row.code == code) return std::string(row.text) + "\r\n";
    }
    return {};
}

// The first matching row wins. An errno of 0 has no row and comes out as 1, an error, so call this
// only after a call has failed.
uint32_t Win32ErrorFromErrno(int error) {
    for (const ErrnoCode& row : kErrnoCodes) {
        if (row.error == error) return row.code;
    }
    return 1;
}

}  // namespace os
